/*
 * Builds an index from scenes, camera pictures, characters and props to the shots that use them,
 * and keeps it up to date after edits. A whole scan condenses the scene document into a
 * SceneContext, runs scan_shot over ranges of shots and merges the partial maps. The two
 * incremental updates first drop or renumber the stored uses, then scan just the given shots and
 * merge those in. All three rely on every key's uses being sorted by shot index, and none may
 * leave a key with an empty list.
 */
#include "data/reference_tracker.h"

#include "data/parallel.h"

#include <QSet>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace cq {
namespace {

// Below two such ranges a storyboard is scanned on the calling thread.
constexpr size_t SHOTS_PER_RANGE = 200;

struct ListField {
    const char* key;
    const char* list_type;
};

// Both keys of a kind are read, so a name in "img_role_list" and in "role_list" gives two uses
// that differ in `field`. scan_lists takes arrays of exactly four entries; adding a key here means
// changing its parameter too.
const ListField ROLE_FIELDS[] = {
    {"img_role_list", "img"}, {"role_list", "img"}, {"video_role_list", "video"}, {"role_list_video", "video"}};
const ListField PROP_FIELDS[] = {
    {"img_prop_list", "img"}, {"prop_list", "img"}, {"video_prop_list", "video"}, {"prop_list_video", "video"}};

void add_use(ReferenceUses& uses, const QString& key, int shot_index, const QString& shot_id, const char* list_type,
             const char* field)
{
    // Creates the key when it is new, so callers check for an empty name or path first; otherwise
    // unnamed items would gather under "".
    uses[key].push_back(ShotReference{shot_index, shot_id, QString::fromLatin1(list_type), QString::fromLatin1(field)});
}

// The cleaned text of a scalar value; containers name nothing.
QString cleaned_value(const Json* v)
{
    if (!v || v->is_structured())
        return QString();
    return _clean_name(value_str(*v));
}

// One use per distinct name of each list, in first-seen order.
void scan_lists(const Json& shot, const ListField (&fields)[4], const char* name_key, ReferenceUses& uses,
                int shot_index, const QString& shot_id)
{
    for (const ListField& f : fields) {
        const Json& items = json_array(shot, f.key);
        // A fresh set for each list: repeats are dropped within one list but not across lists.
        // With "role_list" ["A", "A"] and "video_role_list" ["A"], the character A gets two uses,
        // one "img" and one "video".
        QSet<QString> seen;
        for (const Json& item : items) {
            const QString name = reference_item_name(item, name_key);
            if (name.isEmpty() || seen.contains(name))
                continue;
            seen.insert(name);
            add_use(uses, name, shot_index, shot_id, f.list_type, f.key);
        }
    }
}

}  // namespace

QString _clean_name(const QString& name)
{
    if (name.isEmpty())
        return QString();
    static const QChar invisible[] = {QChar(0x3000), QChar(0x00A0), QChar(0xFEFF),
                                      QChar(0x200B), QChar(0x200C), QChar(0x200D)};
    QString s = trim_unicode(name);
    for (QChar c : invisible)
        s.remove(c);
    // Removing an invisible character can bring a blank to the end. In "A", space, U+200B, the
    // space may outlast the first trim behind the U+200B; once that is gone, this second trim
    // takes it.
    return trim_unicode(s);
}

QString _normalize_path(const QString& path, PathStyle style)
{
    const QString trimmed = trim_unicode(path);
    return trimmed.isEmpty() ? QString() : normalize_path(trimmed, style);
}

QString _normalize_path(const QString& path)
{
    return _normalize_path(path, native_path_style());
}

bool ShotReference::operator==(const ShotReference& other) const
{
    return shot_index == other.shot_index && shot_id == other.shot_id && list_type == other.list_type &&
           field == other.field;
}

QString reference_item_name(const Json& item, const char* name_key)
{
    if (item.is_string())
        return _clean_name(qs(item.get<std::string>()));
    if (!item.is_object())
        return QString();
    const Json* v = json_find(item, name_key);
    // Only an absent or null key falls back to "name". An object with an empty "role_name" and a
    // "name" of "A" therefore has no name, unlike the scene keys in scan_shot, where a blank value
    // lets the next key speak.
    if (!v || v->is_null())
        v = json_find(item, "name");
    return cleaned_value(v);
}

namespace {

// What the scan needs of the scene document: which set-up pictures exist and
// which scene each whole-view picture belongs to.
struct SceneContext {
    // Both sets of paths went through _normalize_path with the style that scan_shot uses for the
    // shot's picture. The lookups compare exact text, so a different style on one side would lose
    // matches.
    QSet<QString> camera_paths;
    QHash<QString, QString> whole_view_names;  // whole-view path -> scene name
};

SceneContext scene_context(const Json* scene_document, PathStyle style)
{
    SceneContext c;
    if (!scene_document || !scene_document->is_object())
        return c;
    const Json* scenes = json_find(*scene_document, "scenes");
    if (!scenes || !scenes->is_array())
        return c;
    for (size_t s = 0; s < scenes->size(); ++s) {
        const Json& scene = (*scenes)[s];
        if (!scene.is_object())
            continue;
        for (const Json& setup : json_array(scene, "camera_setups")) {
            const QString path = _normalize_path(json_str(setup, "img_file_path"), style);
            if (!path.isEmpty())
                c.camera_paths.insert(path);
        }
        const QString whole = _normalize_path(json_str(scene, "whole_view_img_file_path"), style);
        // The numbered name stands in only when the key is missing. It counts by position in the
        // array, skipped entries included: the third entry has s = 2 and becomes "场景3". A key that
        // is present but cleans to nothing gives no name, and the scene's whole-view picture is
        // then left out.
        const QString name = scene.contains("scene_name") ? cleaned_value(json_find(scene, "scene_name"))
                                                          : _clean_name(QStringLiteral("场景%1").arg(s + 1));
        // When two scenes share a whole-view picture, the later one replaces the earlier.
        if (!whole.isEmpty() && !name.isEmpty())
            c.whole_view_names.insert(whole, name);
    }
    return c;
}

// The shots of a storyboard given as an object or a bare array, or nullptr.
const Json* shot_list(const Json* storyboard)
{
    if (!storyboard || !json_truthy(*storyboard))
        return nullptr;
    if (storyboard->is_object()) {
        const Json* shots = json_find(*storyboard, "shots");
        return shots && shots->is_array() ? shots : nullptr;
    }
    return storyboard->is_array() ? storyboard : nullptr;
}

QString shot_label_for_uses(const Json& shot, int index)
{
    // The fallback depends on the index (index 0 gives "分镜1"), so a stored id goes stale when its
    // shot moves; follow_shot_references asks for it again.
    QString shot_id = trim_unicode(json_str(shot, "storyboard"));
    if (shot_id.isEmpty())
        shot_id = QStringLiteral("分镜%1").arg(index + 1);
    return shot_id;
}

void scan_shot(ReferenceMap& map, const SceneContext& context, const Json& shot, int index, PathStyle style)
{
    if (!shot.is_object())
        return;
    const QString shot_id = shot_label_for_uses(shot, index);

    // A name that cleans to nothing does not hide the next key's name.
    for (const char* key : {"scene_name", "scene", "scene_id"}) {
        const QString name = cleaned_value(json_find(shot, key));
        if (!name.isEmpty()) {
            add_use(map.scenes, name, index, shot_id, "scene", "scene_name");
            break;
        }
    }

    const QString image = _normalize_path(json_str(shot, "scene_image_path"), style);
    if (!image.isEmpty()) {
        // Set-up pictures are tried first, so a picture that is both a set-up and a whole view
        // counts as a camera use only. A whole-view match adds a scene use besides the one found
        // by name, so one shot can appear twice under the same scene.
        if (context.camera_paths.contains(image)) {
            add_use(map.cameras, image, index, shot_id, "camera", "scene_image_path");
        } else {
            const auto it = context.whole_view_names.constFind(image);
            if (it != context.whole_view_names.constEnd())
                add_use(map.scenes, *it, index, shot_id, "scene", "scene_image_path");
        }
    }

    scan_lists(shot, ROLE_FIELDS, "role_name", map.characters, index, shot_id);
    scan_lists(shot, PROP_FIELDS, "prop_name", map.props, index, shot_id);
}

// Drops the uses of shots first..last, and the keys left without a use.
void drop_rows(ReferenceUses& uses, int first, int last)
{
    for (auto it = uses.begin(); it != uses.end();) {
        ShotReferences& refs = it.value();
        // remove_if keeps the remaining uses in their order, so the list stays sorted without
        // another sort.
        refs.erase(
            std::remove_if(refs.begin(), refs.end(),
                           [&](const ShotReference& r) { return r.shot_index >= first && r.shot_index <= last; }),
            refs.end());
        // erase already returns the next entry; stepping again after it would skip a key.
        it = refs.empty() ? uses.erase(it) : std::next(it);
    }
}

// Moves the uses of shots first..last (found by a scan of their own) into
// `uses`, keeping every key's uses in shot order.
void merge_rows(ReferenceUses& uses, ReferenceUses&& fresh)
{
    const auto by_shot = [](const ShotReference& a, const ShotReference& b) { return a.shot_index < b.shot_index; };
    for (auto it = fresh.begin(); it != fresh.end(); ++it) {
        ShotReferences& refs = uses[it.key()];
        // upper_bound places a use after those with the same shot index, so uses of one shot stay
        // in the order they were found. Merging shots 1, 1 into 0, 2 gives 0, 1, 1, 2. The target
        // list must already be sorted, or the search lands in the wrong place.
        for (ShotReference& r : it.value())
            refs.insert(std::upper_bound(refs.begin(), refs.end(), r, by_shot), std::move(r));
    }
}

}  // namespace

ReferenceMap scan_storyboard_references(const Json* storyboard, const Json* scene_document, PathStyle style)
{
    ReferenceMap map;
    const Json* shots = shot_list(storyboard);
    if (!shots)
        return map;
    const SceneContext context = scene_context(scene_document, style);
    // Each range of shots fills a map of its own; merged in shot order they
    // list every use as one pass would.
    std::vector<std::pair<size_t, ReferenceMap>> parts;
    std::mutex parts_lock;
    // The context is shared and only read; the lock covers just the hand-over of a finished part.
    // All ranges have to be done when this call returns, because `parts` is read without the lock
    // from then on.
    for_each_range(shots->size(), SHOTS_PER_RANGE, [&](size_t begin, size_t end) {
        ReferenceMap part;
        for (size_t i = begin; i < end; ++i)
            scan_shot(part, context, (*shots)[i], static_cast<int>(i), style);
        const std::lock_guard<std::mutex> hold(parts_lock);
        parts.emplace_back(begin, std::move(part));
    });
    // Ranges can finish in any order. Sorted by their first shot, each merge adds at the end of a
    // key's list instead of shifting uses in the middle.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (parts.size() == 1)
        return std::move(parts.front().second);
    for (auto& [begin, part] : parts) {
        merge_rows(map.scenes, std::move(part.scenes));
        merge_rows(map.cameras, std::move(part.cameras));
        merge_rows(map.characters, std::move(part.characters));
        merge_rows(map.props, std::move(part.props));
    }
    return map;
}

void rescan_shot_references(ReferenceMap& map, const Json* storyboard, const Json* scene_document, int first, int last,
                            PathStyle style)
{
    // Done before the storyboard is checked, so the old uses of these shots go even when there are
    // no shots to scan. Without this step the merge below would list them twice.
    for (ReferenceUses* uses : {&map.scenes, &map.cameras, &map.characters, &map.props})
        drop_rows(*uses, first, last);
    const Json* shots = shot_list(storyboard);
    if (!shots || first < 0)
        return;
    const SceneContext context = scene_context(scene_document, style);
    ReferenceMap fresh;
    // `last` may lie past the end: with 5 shots and last = 9, the scan stops at index 4. An empty
    // list gives -1 and the loop does not run.
    const int end = std::min(last, static_cast<int>(shots->size()) - 1);
    for (int i = first; i <= end; ++i)
        scan_shot(fresh, context, (*shots)[static_cast<size_t>(i)], i, style);
    merge_rows(map.scenes, std::move(fresh.scenes));
    merge_rows(map.cameras, std::move(fresh.cameras));
    merge_rows(map.characters, std::move(fresh.characters));
    merge_rows(map.props, std::move(fresh.props));
}

void follow_shot_references(ReferenceMap& map, const Json* storyboard, const Json* scene_document,
                            const std::vector<int>& new_position, const std::vector<int>& scan, PathStyle style)
{
    const Json* shots = shot_list(storyboard);
    if (!shots) {
        map = ReferenceMap{};
        return;
    }
    const int count = static_cast<int>(shots->size());
    // Labels are worked out when a use first needs them and then kept, so a shot with many uses is
    // read once. The vector is never resized, which keeps the references from id_at valid.
    std::vector<std::optional<QString>> ids(static_cast<size_t>(count));
    const auto id_at = [&](int index) -> const QString& {
        std::optional<QString>& id = ids[static_cast<size_t>(index)];
        if (!id)
            id = shot_label_for_uses((*shots)[static_cast<size_t>(index)], index);
        return *id;
    };
    const auto by_shot = [](const ShotReference& a, const ShotReference& b) { return a.shot_index < b.shot_index; };
    for (ReferenceUses* uses : {&map.scenes, &map.cameras, &map.characters, &map.props}) {
        for (auto it = uses->begin(); it != uses->end();) {
            ShotReferences& refs = it.value();
            size_t kept = 0;
            for (ShotReference& r : refs) {
                // An old position outside `new_position` is treated like -1, and its uses go. With
                // three shots and new_position {1, -1, 0}, a key used by shots 0, 1, 2 first
                // becomes 1, 0 and is then sorted to 0, 1.
                const int to = r.shot_index >= 0 && r.shot_index < static_cast<int>(new_position.size())
                                   ? new_position[static_cast<size_t>(r.shot_index)]
                                   : -1;
                if (to < 0 || to >= count)
                    continue;
                r.shot_index = to;
                r.shot_id = id_at(to);
                // Kept uses slide down over dropped ones in the same vector; the leftover tail is
                // erased after the loop.
                refs[kept++] = std::move(r);
            }
            refs.erase(refs.begin() + static_cast<long>(kept), refs.end());
            // A shot's own uses keep their order; the shots take their new one.
            if (!std::is_sorted(refs.begin(), refs.end(), by_shot))
                std::stable_sort(refs.begin(), refs.end(), by_shot);
            it = refs.empty() ? uses->erase(it) : std::next(it);
        }
    }
    const SceneContext context = scene_context(scene_document, style);
    ReferenceMap fresh;
    // These are new positions. Each should be listed once and be one that no old shot moved to,
    // since nothing is dropped here: otherwise the merge would add its uses a second time.
    for (const int i : scan) {
        if (i >= 0 && i < count)
            scan_shot(fresh, context, (*shots)[static_cast<size_t>(i)], i, style);
    }
    merge_rows(map.scenes, std::move(fresh.scenes));
    merge_rows(map.cameras, std::move(fresh.cameras));
    merge_rows(map.characters, std::move(fresh.characters));
    merge_rows(map.props, std::move(fresh.props));
}

ReferenceMap scan_storyboard_references(const Json* storyboard, const Json* scene_document)
{
    return scan_storyboard_references(storyboard, scene_document, native_path_style());
}

}  // namespace cq
