/*
 * Turns a document's records into the entries a batch can run on, each with a position-based id, a
 * status text, a preselection and, except for videos, a prompt. Status and stored prompts are read
 * at once from the current list; a missing prompt is built only when asked for, from the records
 * as they stood at the start, which may be a ready list or the history's texts parsed one by one.
 * The closures in the entries share ownership of those records and of one settings copy, so they
 * can run after the builder has returned. Positions tie it together: the current list and the
 * start records must line up index by index.
 */
#include "batch/batch_items.h"

#include "data/json_text.h"
#include "data/path_utils.h"
#include "generation/prompt_builder.h"

namespace cq {
namespace {

// A record's text field, trimmed.
QString trimmed(const Json& record, const char* key)
{
    return trim_unicode(json_str(record, key));
}

bool is_set(const Json& record, const char* key)
{
    return !trimmed(record, key).isEmpty();
}

// The stored final prompt, when it holds more than blanks.
std::optional<QString> stored_prompt(const Json& record, const char* key)
{
    // Blanks decide only whether the prompt counts as stored; the text handed back keeps its own
    // leading and trailing whitespace.
    const QString p = json_str(record, key);
    return trim_unicode(p).isEmpty() ? std::nullopt : std::optional<QString>(p);
}

QString name_or(const Json& record, const char* key, const QString& fallback)
{
    const QString name = trimmed(record, key);
    return name.isEmpty() ? fallback : name;
}

using AtStart = std::shared_ptr<const BatchRecords>;

// The entry's prompt: the stored one, else built on first use from the copy.
void give_prompt(BatchItem& item, const Json& record, const char* key, std::function<QString()> build)
{
    // Exactly one source is set up: with a stored prompt build_prompt stays empty, so
    // ensure_prompt has nothing to run for it.
    item.prompt = stored_prompt(record, key);
    if (!item.prompt)
        item.build_prompt = std::move(build);
}

// "刷新": the rules over the live record when it is still there, else over
// the copy.
template <class Build>
std::function<std::optional<QString>()> refresher(const LiveRecordFn& live, const BatchItemId& id,
                                                  const AtStart& records, size_t i, Build build)
{
    // Everything is captured by value because the entry outlives this call. Only the record is
    // fresh on a refresh; the settings inside build are those captured when the list was made. The
    // stored final prompt is not consulted here.
    return [live, id, records, i, build]() -> std::optional<QString> {
        if (live) {
            if (const std::optional<Json> now = live(id))
                return build(*now);
        }
        return build(records->at(i));
    };
}

// The settings are shared by every entry's prompt functions, never copied
// per entry (the map holds the model lists).
using Settings = std::shared_ptr<const Json>;

std::vector<BatchItem> shot_items(bool videos, const Json& now, const AtStart& shots, const Settings& settings,
                                  const LiveRecordFn& live)
{
    std::vector<BatchItem> items;
    items.reserve(now.size());
    for (size_t i = 0; i < now.size(); ++i) {
        const Json& shot = now[i];
        // A skipped element still uses up its position, so ids stay valid indexes into the list:
        // for [shot, null, shot] the entries have index 0 and 2 and the fallback names 分镜1 and
        // 分镜3.
        if (!shot.is_object())
            continue;
        const int n = static_cast<int>(i);
        BatchItem item;
        item.id.index = n;
        item.name = name_or(shot, "storyboard", QStringLiteral("分镜%1").arg(n + 1));
        item.color_tag = trimmed(shot, "color_tag");
        if (videos) {
            item.field_label = QStringLiteral("视频");
            // An existing video needs only text in its field, while the first frame's path must
            // pass is_file_path_valid, because the frame is the input of the job.
            const bool has_video = is_set(shot, "ch_video_file_path");
            const bool has_frame = is_file_path_valid(json_str(shot, "img_file_path"));
            // The finished state is tested first: a shot with a video whose first frame is missing
            // reads 已生成, not 缺少首帧图. Only the last of the three cases can be selected.
            item.status_text = has_video    ? QStringLiteral("已生成")
                               : !has_frame ? QStringLiteral("缺少首帧图")
                                            : QStringLiteral("可生成");
            item.checked = item.enabled = has_frame && !has_video;
        } else {
            item.field_label = QStringLiteral("首帧图");
            const bool done = is_set(shot, "img_file_path");
            item.status_text = done ? QStringLiteral("已生成") : QStringLiteral("可生成");
            // A finished picture is merely not preselected; enabled keeps its default, unlike the
            // video entries, which are switched off when done.
            item.checked = !done;
            // The two closures read different records: this one the copy at position i, the
            // refresh one whatever record it is handed, so it can work on the live one.
            give_prompt(item, shot, "final_img_prompt",
                        [shots, i, settings] { return build_final_img_prompt(shots->at(i), *settings); });
            item.refresh_prompt = refresher(live, item.id, shots, i,
                                            [settings](const Json& s) { return build_final_img_prompt(s, *settings); });
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<BatchItem> scene_items(const Json& now, const AtStart& scenes, const Settings& settings,
                                   const LiveRecordFn& live)
{
    std::vector<BatchItem> items;
    items.reserve(now.size());
    for (size_t i = 0; i < now.size(); ++i) {
        const Json& scene = now[i];
        if (!scene.is_object())
            continue;
        const int n = static_cast<int>(i);
        BatchItem item;
        item.id.index = n;
        item.name = name_or(scene, "scene_name", QStringLiteral("场景%1").arg(n + 1));
        item.field_label = QStringLiteral("全景图");
        const bool done = is_set(scene, "whole_view_img_file_path");
        item.status_text = done ? QStringLiteral("已生成") : QStringLiteral("可生成");
        item.checked = !done;
        give_prompt(item, scene, "final_whole_view_prompt",
                    [scenes, i, settings] { return build_scene_whole_view_prompt(scenes->at(i), *settings); });
        // No field or sub-position is set for a scene, so its id is the bare index, which is also
        // the key its prompt has in the dialog's options.
        item.refresh_prompt = refresher(live, item.id, scenes, i, [settings](const Json& s) {
            return build_scene_whole_view_prompt(s, *settings);
        });
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<BatchItem> camera_items(const Json& now, const AtStart& scenes, const Settings& settings,
                                    const LiveRecordFn& live)
{
    std::vector<BatchItem> items;
    for (size_t s = 0; s < now.size(); ++s) {
        const Json& scene = now[s];
        if (!scene.is_object())
            continue;
        const QString scene_name = name_or(scene, "scene_name", QStringLiteral("场景%1").arg(s + 1));
        // Worked out once per scene, since all its set-ups depend on the same whole view picture.
        const bool has_whole_view = is_file_path_valid(json_str(scene, "whole_view_img_file_path"));
        const Json& setups = json_array(scene, "camera_setups");
        for (size_t c = 0; c < setups.size(); ++c) {
            const Json& camera = setups[c];
            if (!camera.is_object())
                continue;
            BatchItem item;
            item.id.index = static_cast<int>(s);
            // The sub-position is the place in camera_setups with non-object elements counted, so
            // it can index that list directly. Set-up 0 of scene 3 gets the key "3,0".
            item.id.sub = static_cast<int>(c);
            item.name =
                scene_name + QStringLiteral(" - ") + name_or(camera, "shot_id", QStringLiteral("机位%1").arg(c + 1));
            item.field_label = QStringLiteral("机位图");
            const bool done = is_set(camera, "img_file_path");
            item.status_text = done              ? QStringLiteral("已生成")
                               : !has_whole_view ? QStringLiteral("缺少场景全景图")
                                                 : QStringLiteral("可生成");
            // Both flags drop when the set-up is done or the whole view is missing, so such an
            // entry can't be selected by hand either.
            item.checked = item.enabled = has_whole_view && !done;
            // The prompt needs the scene as well as the set-up, so the scene is fetched again from
            // the start records when the closure runs. Indexing with c relies on those records
            // holding the same set-ups as the list walked here.
            give_prompt(item, camera, "final_camera_prompt", [scenes, s, c, settings] {
                const Json& sc = scenes->at(s);
                return build_camera_image_prompt(sc, json_array(sc, "camera_setups")[c], *settings);
            });
            // The live function has to return the whole scene for a set-up's id, as the set-up is
            // looked up inside it. The live scene may have lost set-ups since, hence the bound
            // check; a position past the end gives an empty prompt.
            item.refresh_prompt = refresher(live, item.id, scenes, s, [settings, c](const Json& sc) -> QString {
                const Json& list = json_array(sc, "camera_setups");
                return c < list.size() ? build_camera_image_prompt(sc, list[c], *settings) : QString();
            });
            items.push_back(std::move(item));
        }
    }
    return items;
}

// What differs between the sheets of characters and props: the picture's field, its label, the
// stored prompt's key and the prompt rules. The field name also goes into the id, which tells the
// two entries of one record apart.
struct SheetKind {
    const char* field;
    const char* label;
    const char* prompt_key;
    QString (*build)(const Json&);
};

// Gives the multi-angle rules the exact one-argument signature that SheetKind::build points to.
QString multi_angle_prompt(const Json& record)
{
    return build_character_multi_angle_prompt(record);
}

// Two entries per record: the first sheet, then the second, which needs
// the first one's picture.
std::vector<BatchItem> sheet_items(bool characters, const Json& now, const AtStart& records, const LiveRecordFn& live)
{
    const SheetKind first = characters ? SheetKind{"costume_image_file_path", "定妆图", "costume_final_prompt",
                                                   &build_character_costume_prompt}
                                       : SheetKind{"img_file_path", "参考图", "final_prompt", &build_prop_image_prompt};
    const SheetKind second =
        characters
            ? SheetKind{"img_file_path", "多视角参考图", "multi_angle_final_prompt", &multi_angle_prompt}
            : SheetKind{"three_view_img_file_path", "三视图", "three_view_final_prompt", &build_prop_three_view_prompt};
    std::vector<BatchItem> items;
    items.reserve(now.size() * 2);
    for (size_t i = 0; i < now.size(); ++i) {
        const Json& record = now[i];
        if (!record.is_object())
            continue;
        const int n = static_cast<int>(i);
        const QString name = characters ? name_or(record, "name", QStringLiteral("人物%1").arg(n + 1))
                                        : name_or(record, "prop_name", QStringLiteral("物品%1").arg(n + 1));
        const QString color = trimmed(record, "color_tag");
        // Tests the path itself, whereas done below only asks for text in the field. A first sheet
        // whose path is refused therefore shows 已生成 while the second still reports it as missing.
        const bool first_file = is_file_path_valid(json_str(record, first.field));
        for (const SheetKind* sheet : {&first, &second}) {
            BatchItem item;
            item.id.index = n;
            item.id.field = QString::fromLatin1(sheet->field);
            item.name = name;
            item.color_tag = color;
            item.field_label = QString::fromUtf8(sheet->label);
            const bool done = is_set(record, sheet->field);
            if (sheet == &first) {
                item.status_text = done ? QStringLiteral("已生成") : QStringLiteral("可生成");
                item.checked = !done;
            } else {
                item.status_text = done ? QStringLiteral("已生成")
                                   : !first_file
                                       ? (characters ? QStringLiteral("缺少定妆图") : QStringLiteral("缺少参考图"))
                                       : QStringLiteral("可生成");
                item.checked = item.enabled = first_file && !done;
            }
            // Copies the function pointer out of the sheet: first and second are locals of this
            // function, and a closure holding the sheet pointer would dangle once the list is
            // returned.
            const auto build = sheet->build;
            give_prompt(item, record, sheet->prompt_key, [records, i, build] { return build(records->at(i)); });
            item.refresh_prompt = refresher(live, item.id, records, i, build);
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace

const ColorTagEntry* color_tag_entry(const QString& tag)
{
    for (const ColorTagEntry& entry : BATCH_COLOR_TAGS) {
        if (tag == QLatin1String(entry.tag))
            return &entry;
    }
    return nullptr;
}

// Looks up the text typed for an entry under its id's key. Missing, null and blank texts all give
// nothing, so the caller can go on to the next source of a prompt.
std::optional<QString> dialog_prompt(const Json& options, const BatchItemId& id)
{
    const Json* v = json_find(json_object(options, "prompts"), ss(id.key()).c_str());
    if (!v || v->is_null())
        return std::nullopt;
    const QString p = value_str(*v);
    return trim_unicode(p).isEmpty() ? std::nullopt : std::optional<QString>(p);
}

// The text form of an id, with sub-position before field: "3,0" for a set-up, "2,img_file_path"
// for a sheet, "4" for a plain record. dialog_prompt finds prompts by it, so a changed format
// would no longer match the stored keys.
QString BatchItemId::key() const
{
    if (sub >= 0)
        return QStringLiteral("%1,%2").arg(index).arg(sub);
    if (!field.isEmpty())
        return QStringLiteral("%1,%2").arg(index).arg(field);
    return QString::number(index);
}

// Orders by numbers before text, so position 9 comes before 10, which sorting by key() would
// reverse. Sheets of one record fall back to the alphabetical order of their fields.
bool BatchItemId::operator<(const BatchItemId& o) const
{
    if (index != o.index)
        return index < o.index;
    if (sub != o.sub)
        return sub < o.sub;
    return field < o.field;
}

// Runs the builder at most once: even an empty result fills prompt and is kept. The reference
// points into the entry, or to a shared empty string when there is neither prompt nor builder, as
// for videos.
const QString& BatchItem::ensure_prompt()
{
    if (!prompt && build_prompt)
        prompt = build_prompt();
    static const QString none;
    return prompt ? *prompt : none;
}

std::vector<BatchItem> build_batch_items(BatchKind kind, const std::shared_ptr<const Json>& records,
                                         const Json& settings, LiveRecordFn live)
{
    if (!records || !records->is_array())
        return {};
    return build_batch_items(kind, *records, std::make_shared<const BatchRecords>(records), settings, std::move(live));
}

std::vector<BatchItem> build_batch_items(BatchKind kind, const Json& now, const AtStart& at_start, const Json& settings,
                                         LiveRecordFn live)
{
    // The closures index at_start with positions taken from now, so lists of different length are
    // turned down with no entries. Equal length is all that is checked; the caller must pass the
    // same records in the same order.
    if (!now.is_array() || !at_start || at_start->size() != now.size())
        return {};
    // The one copy of the settings, which the prompt closures keep alive after the caller's object
    // is gone.
    const Settings shared = std::make_shared<const Json>(settings);
    switch (kind) {
    case BatchKind::FirstFrames:
        return shot_items(false, now, at_start, shared, live);
    case BatchKind::Videos:
        return shot_items(true, now, at_start, shared, live);
    case BatchKind::SceneWholeViews:
        return scene_items(now, at_start, shared, live);
    case BatchKind::CameraImages:
        return camera_items(now, at_start, shared, live);
    case BatchKind::CharacterImages:
        return sheet_items(true, now, at_start, live);
    case BatchKind::PropImages:
        return sheet_items(false, now, at_start, live);
    case BatchKind::Audio:
        break;
    }
    return {};
}

// --- the records as they stood --------------------------------------------------------------

BatchRecords::BatchRecords(std::shared_ptr<const Json> copy) : copy_(std::move(copy)) {}

// Leaves copy_ null, which is how the other methods recognise this form. made_ starts as one empty
// slot per text and takes its size from texts_, so texts_ has to be declared before it in the
// class.
BatchRecords::BatchRecords(const Snapshot& snapshot) : texts_(snapshot.records()), made_(texts_.size()) {}

size_t BatchRecords::size() const
{
    if (copy_)
        return copy_->is_array() ? copy_->size() : 0;
    return texts_.size();
}

// Past the end it gives a shared null value instead of failing. A text is parsed on first request
// and kept, and since each record sits in its own allocation, references handed out earlier stay
// valid as more are parsed.
const Json& BatchRecords::at(size_t i) const
{
    static const Json none;
    if (i >= size())
        return none;
    if (copy_)
        return (*copy_)[i];
    if (!made_[i]) {
        // The history's own text of the record: it reads back as the record.
        made_[i] = std::make_unique<Json>(parse_json_text(texts_[i].text()));
    }
    return *made_[i];
}

// Builds a list of full length in which only the wanted positions are filled, so ids still index
// it correctly. With five records and wanted {1, 3, 3, 9} the result is [null, r1, null, r3,
// null]: the repeated 3 is already filled and 9 is out of range. A ready copy is returned whole,
// whatever was wanted.
std::shared_ptr<const Json> BatchRecords::list_for(const std::vector<int>& wanted) const
{
    if (copy_)
        return copy_;
    auto list = std::make_shared<Json>(Json::array());
    auto& records = list->get_ref<Json::array_t&>();
    records.resize(size());
    for (const int i : wanted) {
        if (i >= 0 && static_cast<size_t>(i) < records.size() && records[static_cast<size_t>(i)].is_null())
            records[static_cast<size_t>(i)] = at(static_cast<size_t>(i));
    }
    return list;
}

// Must name the same keys the entry builders read stored prompts from. For sheets the id's field
// picks the key, and a field that isn't the one tested falls to the other sheet. Kinds without a
// prompt give an empty string.
QString prompt_field(BatchKind kind, const BatchItemId& id)
{
    switch (kind) {
    case BatchKind::FirstFrames:
        return QStringLiteral("final_img_prompt");
    case BatchKind::SceneWholeViews:
        return QStringLiteral("final_whole_view_prompt");
    case BatchKind::CameraImages:
        return QStringLiteral("final_camera_prompt");
    case BatchKind::CharacterImages:
        return id.field == QLatin1String("costume_image_file_path") ? QStringLiteral("costume_final_prompt")
                                                                    : QStringLiteral("multi_angle_final_prompt");
    case BatchKind::PropImages:
        return id.field == QLatin1String("three_view_img_file_path") ? QStringLiteral("three_view_final_prompt")
                                                                     : QStringLiteral("final_prompt");
    case BatchKind::Videos:
    case BatchKind::Audio:
        break;
    }
    return QString();
}

// Stops at the first scene with a non-empty set-up list; anything but a list of scenes counts as
// having none.
bool has_camera_setups(const Json& scenes)
{
    if (!scenes.is_array())
        return false;
    for (const Json& scene : scenes) {
        if (scene.is_object() && !json_array(scene, "camera_setups").empty())
            return true;
    }
    return false;
}

}  // namespace cq
