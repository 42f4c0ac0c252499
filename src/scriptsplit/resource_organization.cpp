/*
 * Applies a patch with add, remove and update sections to the character, prop and scene files,
 * then describes the outcome in a summary and a report file. apply_resource_organization locks and
 * loads the three documents, changes them in memory through organise_named and organise_scenes,
 * and saves them once all of that has succeeded. A Counter tallies the operations in one counts
 * object, which the caller gets back and which the summary and report functions take as input.
 * Those two also read the ticked entries for names, and the report takes earlier values from the
 * check result.
 */
#include "scriptsplit/resource_organization.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/project_manager.h"
#include "scriptsplit/resource_patch.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace cq::resource_organization {
namespace {

using resource_patch::_norm_res_name;
using resource_patch::rewrite_fields;

const QString NL = QStringLiteral("\n");
const QString UNNAMED = QStringLiteral("(未命名)");

QString text_of(const Json& item, const char* key)
{
    const Json* value = json_find(item, key);
    return value ? value_str(*value) : QString();
}

std::string text(const Json& item, const char* key)
{
    return ss(text_of(item, key));
}

QString trimmed(const Json& item, const char* key)
{
    return trim_unicode(text_of(item, key));
}

// list_key does more than find the records in the file: it also names the patch's lists, starts
// the counter keys and, for characters and props, selects the rewritable fields. Changing it
// affects all of these together.
struct Kind {
    const char* type_key;
    const char* list_key;
    const char* name_key;
    QString label;
};

const Kind CHARACTERS{"character", "characters", "name", QStringLiteral("人物")};
const Kind PROPS{"prop", "props", "prop_name", QStringLiteral("物品")};
const Kind SCENES{"scene", "scenes", "scene_name", QStringLiteral("场景")};

// The file ready to be changed; throws when it may not be touched.
Json load_for_apply(const QString& path, const Kind& kind)
{
    // Failures throw here instead of being reported and passed over: this operation changes the
    // three files together, so one unusable file has to stop it. A path that is set but has no
    // file behind it starts from the empty template.
    if (path.isEmpty())
        throw Error(QStringLiteral("未选择%1资料文件").arg(kind.label));
    if (!QFileInfo::exists(path))
        return empty_template(QString::fromLatin1(kind.type_key));
    Json data;
    try {
        data = read_json_utf8(path);
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("%1资料文件无法读取，未做任何修改：%2（%3）").arg(kind.label, path, error_text(e)));
    }
    if (data.is_array() || (data.is_object() && json_list_for_edit(data, kind.list_key, true)))
        return data;
    throw Error(QStringLiteral("%1资料文件内容不是资料列表，未做任何修改：%2").arg(kind.label, path));
}

// The reference leads into the loaded document, so changes reach the later save. It relies on
// load_for_apply having accepted the document first.
Json& records_of(Json& data, const Kind& kind)
{
    return data.is_array() ? data : data[kind.list_key];
}

// key -> position of the last record with that key.
QHash<QString, size_t> key_map(const Json& list, const char* name_key)
{
    // The map holds positions, so it is valid only until a record is erased. insert replaces an
    // earlier entry, which is why the last record of a repeated key is the one found. Records
    // without a usable name are left out and cannot be matched.
    QHash<QString, size_t> map;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_object())
            continue;
        const QString key = _norm_res_name(text_of(list[i], name_key));
        if (!key.isEmpty())
            map.insert(key, i);
    }
    return map;
}

// The texts of a list value; a non-empty text counts as a one-item list.
Json texts_of(const Json* value)
{
    Json out = Json::array();
    if (!value)
        return out;
    if (value->is_array()) {
        for (const Json& v : *value)
            out.push_back(ss(value_str(v)));
    } else if (const QString one = value_str(*value); !trim_unicode(one).isEmpty()) {
        out.push_back(ss(one));
    }
    return out;
}

// A single text is accepted as well as a list: "5" gives ["5"]. The table's uses come in when the
// reply's value yields no element, such as an absent key, a blank text or [].
Json list_or_uses(const Json& item, const char* key, const QStringList& uses)
{
    Json given = texts_of(json_find(item, key));
    return given.empty() ? json_text_array(uses) : given;
}

// Writes the kind's non-blank fields of `entry` into `record`; true when one was written.
bool rewrite(Json& record, const Json& entry, const QStringList& fields)
{
    bool written = false;
    for (const QString& field : fields) {
        const std::string key = ss(field);
        const Json* value = json_find(entry, key.c_str());
        // Blank values are passed over, so an update can replace a field but cannot clear it.
        if (!value || trim_unicode(value_str(*value)).isEmpty())
            continue;
        record[key] = ss(value_str(*value));
        // Set without comparing old and new text, so writing the same value again still counts as
        // an update.
        written = true;
    }
    return written;
}

Json new_setup(const Json& item, const std::string& shot_id, const QStringList& scene_shots)
{
    return resource_completion::new_camera_setup_record(item, shot_id,
                                                        list_or_uses(item, "applicable_to", scene_shots));
}

// Works on the caller's counts by reference, so that object must outlive the counter. The key must
// already exist with a number, as empty_counts lays out: "props" and "added" raise "props_added".
struct Counter {
    Json& counts;
    void add(const char* kind, const char* op, int n = 1)
    {
        const std::string key = std::string(kind) + "_" + op;
        counts[key] = counts[key].get<long long>() + n;
    }
};

// Adds, removes and rewrites the named records of one kind.
template <class MakeRecord>
void organise_named(Json& list, const Kind& kind, const Json& patch, Counter& counter, MakeRecord make_record)
{
    QHash<QString, size_t> map = key_map(list, kind.name_key);
    for (const Json& item : json_array(json_object(patch, "add"), kind.list_key)) {
        const QString name = trimmed(item, kind.name_key);
        // Compared by normalised key, while the record below is stored under the trimmed name as
        // the patch spells it.
        if (!item.is_object() || name.isEmpty() || map.contains(_norm_res_name(name)))
            continue;
        list.push_back(make_record(item, name));
        // Registers the new record at once, so a repeated entry in the add list is skipped.
        map.insert(_norm_res_name(name), list.size() - 1);
        counter.add(kind.list_key, "added");
    }
    for (const Json& value : json_array(json_object(patch, "remove"), kind.list_key)) {
        // Entries of the remove list are read as plain name texts, unlike the objects in the add
        // and update lists.
        const auto at = map.constFind(_norm_res_name(trim_unicode(value_str(value))));
        if (at == map.constEnd())
            continue;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
        // Erasing shifts the records behind it: after A is removed from A, B, C, record C stands
        // at 1 and no longer at 2. Rebuilding also brings an earlier record of the same name back
        // into view, so a second entry for that name can remove it.
        map = key_map(list, kind.name_key);
        counter.add(kind.list_key, "removed");
    }
    for (const Json& item : json_array(json_object(patch, "update"), kind.list_key)) {
        const auto at = map.constFind(_norm_res_name(trimmed(item, kind.name_key)));
        if (!item.is_object() || at == map.constEnd())
            continue;
        // Counts records rather than fields: three rewritten fields of one record add 1.
        if (rewrite(list[*at], item, rewrite_fields(QString::fromLatin1(kind.list_key))))
            counter.add(kind.list_key, "updated");
    }
}

// Runs in a fixed order: add scenes and set-ups, remove scenes, remove set-ups, update. The map of
// scene positions is rebuilt after each scene removal, since the later steps index list through
// it.
void organise_scenes(Json& list, const Json& patch, const resource_completion::RefMap& ref_map, Counter& counter)
{
    QHash<QString, size_t> map = key_map(list, SCENES.name_key);
    for (const Json& item : json_array(json_object(patch, "add"), "scenes")) {
        const QString name = trimmed(item, "scene_name");
        if (!item.is_object() || name.isEmpty())
            continue;
        const QString key = _norm_res_name(name);
        // Looked up by the trimmed name and not by the normalised key, because the RefMap is keyed
        // by names as they stand in the table.
        const QStringList scene_shots = ref_map.scenes.value(name);
        // The scene is already there, so the entry contributes set-ups only; its era, style and
        // palette are ignored here and need an update entry.
        if (const auto at = map.constFind(key); at != map.constEnd()) {
            Json* setups = json_list_for_edit(list[*at], "camera_setups", true);
            if (!setups)
                continue;  // holds something other than a list: left as it is
            QSet<QString> ids;
            for (const Json& setup : *setups)
                ids.insert(text_of(setup, "shot_id"));
            for (const Json& setup : json_array(item, "camera_setups")) {
                const QString id = trimmed(setup, "shot_id");
                if (!setup.is_object() || id.isEmpty() || ids.contains(id))
                    continue;
                // Recorded as soon as it is accepted, so an id repeated within the same entry is
                // added once.
                ids.insert(id);
                setups->push_back(new_setup(setup, ss(id), scene_shots));
                counter.add("camera_setups", "added");
            }
            continue;
        }
        Json setups = Json::array();
        for (const Json& setup : json_array(item, "camera_setups")) {
            if (setup.is_object())
                setups.push_back(new_setup(setup, text(setup, "shot_id"), scene_shots));
        }
        // Must come before the move in the next statement, which takes the set-ups out of this
        // list.
        counter.add("camera_setups", "added", static_cast<int>(setups.size()));
        list.push_back(resource_completion::new_scene_record(item, name, std::move(setups)));
        // A later add entry for the same scene then finds this record and goes through the set-up
        // branch above.
        map.insert(key, list.size() - 1);
        counter.add("scenes", "added");
    }
    for (const Json& value : json_array(json_object(patch, "remove"), "scenes")) {
        const auto at = map.constFind(_norm_res_name(trim_unicode(value_str(value))));
        if (at == map.constEnd())
            continue;
        // The set-ups go with their scene. This counts as one removed scene and leaves the set-up
        // count unchanged.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
        map = key_map(list, SCENES.name_key);
        counter.add("scenes", "removed");
    }
    // A set-up is addressed by scene name and shot id together, as the same id may occur in
    // several scenes.
    for (const Json& item : json_array(json_object(patch, "remove"), "camera_setups")) {
        const auto at = map.constFind(_norm_res_name(trimmed(item, "scene_name")));
        const QString id = trimmed(item, "shot_id");
        if (!item.is_object() || at == map.constEnd() || id.isEmpty())
            continue;
        Json* setups = json_list_for_edit(list[*at], "camera_setups");
        if (!setups)
            continue;
        const size_t before = setups->size();
        // Takes out each set-up with this id, so duplicates go together. The size comparison then
        // adds 1 for the entry, however many were erased: two set-ups with id 2 still count as one
        // removal.
        setups->erase(std::remove_if(setups->begin(), setups->end(),
                                     [&id](const Json& setup) { return trimmed(setup, "shot_id") == id; }),
                      setups->end());
        if (setups->size() != before)
            counter.add("camera_setups", "removed");
    }
    for (const Json& item : json_array(json_object(patch, "update"), "scenes")) {
        const auto at = map.constFind(_norm_res_name(trimmed(item, "scene_name")));
        if (!item.is_object() || at == map.constEnd())
            continue;
        Json& scene = list[*at];
        // A scene counts as updated only when one of its own fields was written; rewritten set-ups
        // are counted separately below.
        if (rewrite(scene, item, rewrite_fields(QStringLiteral("scene"))))
            counter.add("scenes", "updated");
        // Fetched after the rewrite, because writing a new key into the scene could move the
        // values it holds.
        Json* setups = json_list_for_edit(scene, "camera_setups");
        if (!setups)
            continue;
        for (const Json& setup : json_array(item, "camera_setups")) {
            const QString id = trimmed(setup, "shot_id");
            if (!setup.is_object() || id.isEmpty())
                continue;
            Json* stored = nullptr;
            // The loop runs to the end on purpose of the result: with a repeated id the last
            // set-up is the one rewritten, the same choice key_map makes for records.
            for (Json& candidate : *setups) {
                if (candidate.is_object() && text_of(candidate, "shot_id") == id)
                    stored = &candidate;
            }
            if (stored && rewrite(*stored, setup, rewrite_fields(QStringLiteral("setup"))))
                counter.add("camera_setups", "updated");
        }
    }
}

long long count(const Json& counts, const char* kind, const char* op)
{
    return json_int(counts, (std::string(kind) + "_" + op).c_str(), 0);
}

// "人物 {n}、场景 {n}、机位 {n}、物品 {n}" of one operation.
QString four_counts(const Json& counts, const char* op, const QString& between)
{
    // %5 stands in three places and is filled by the last arg, which replaces them together. With
    // "/" and the counts 1, 2, 3, 4 the text reads "人物 1/场景 2/机位 3/物品 4".
    return QStringLiteral("人物 %1%5场景 %2%5机位 %3%5物品 %4")
        .arg(count(counts, "characters", op))
        .arg(count(counts, "scenes", op))
        .arg(count(counts, "camera_setups", op))
        .arg(count(counts, "props", op))
        .arg(between);
}

QString named(const Json& item, const char* name_key)
{
    // Remove lists hold plain names while add and update lists hold records, so both forms are
    // accepted here.
    if (item.is_string())
        return trim_unicode(qs(item.get<std::string>()));
    const QString name = trimmed(item, name_key);
    return name.isEmpty() ? UNNAMED : name;
}

QStringList names_of(const Json& ticked, const char* op, const char* kind, const char* name_key)
{
    QStringList names;
    for (const Json& item : json_array(json_object(ticked, op), kind))
        names << named(item, name_key);
    return names;
}

// Stands in for a blank earlier value in the report, so that the line does not end in nothing.
// Other text is returned untrimmed.
QString stored_or_empty(const QString& value)
{
    return trim_unicode(value).isEmpty() ? QStringLiteral("(空)") : value;
}

// The stored record of a rewrite, from the check's update entries.
Json stored_record(const Json& check, const char* kind, const char* name_key, const Json& item)
{
    const QString key = _norm_res_name(trimmed(item, name_key));
    // Stays an empty object when the check has no matching entry, so the caller can compare
    // against it without a special case. If several entries match, the last one is used.
    Json found = Json::object();
    for (const Json& e : json_array(json_object(check, "update"), kind)) {
        if (const Json* old = json_find(e, "old_item"); old && _norm_res_name(text_of(*old, name_key)) == key)
            found = *old;
    }
    return found;
}

}  // namespace

// Lays out 12 keys, four kinds times three operations, such as "camera_setups_updated". Counter
// reads a key before raising it, so a new kind or operation has to be added here first.
Json empty_counts()
{
    Json counts = Json::object();
    for (const char* kind : {"characters", "scenes", "camera_setups", "props"}) {
        for (const char* op : {"added", "removed", "updated"})
            counts[std::string(kind) + "_" + op] = 0;
    }
    return counts;
}

std::pair<Json, QStringList> apply_resource_organization(const QString& scene_path, const QString& character_path,
                                                         const QString& prop_path, const Json& patch,
                                                         const resource_completion::RefMap& ref_map)
{
    QStringList paths;
    for (const QString& path : {character_path, prop_path, scene_path}) {
        if (!path.isEmpty())
            paths << path;
    }
    // Held until the function returns, so what is read below is still what the files hold when
    // they are saved, as far as other users of these locks go.
    const FileLocks locks(paths);
    // All three are read first, so an unreadable one stops the apply before any write.
    Json characters = load_for_apply(character_path, CHARACTERS);
    Json props = load_for_apply(prop_path, PROPS);
    Json scenes = load_for_apply(scene_path, SCENES);

    Json counts = empty_counts();
    // Shares the counts object above, so the totals are complete there once the organise calls
    // have run.
    Counter counter{counts};
    organise_named(
        records_of(characters, CHARACTERS), CHARACTERS, patch, counter,
        [](const Json& item, const QString& name) { return resource_completion::new_character_record(item, name); });
    organise_named(records_of(props, PROPS), PROPS, patch, counter, [&ref_map](const Json& item, const QString& name) {
        return resource_completion::new_prop_record(
            item, name, list_or_uses(item, "screenplay_appearances", ref_map.props.value(name)));
    });
    organise_scenes(records_of(scenes, SCENES), patch, ref_map, counter);

    // No file is written before all three documents have been changed without an exception. The
    // saves themselves are separate: if one throws, the files saved before it keep their new
    // content.
    resource_completion::_save_json(character_path, characters);
    resource_completion::_save_json(prop_path, props);
    resource_completion::_save_json(scene_path, scenes);

    const QString line =
        QStringLiteral("资源梳理完成：新增 %1，删除 %2，更新 %3")
            .arg(four_counts(counts, "added", QStringLiteral("/")), four_counts(counts, "removed", QStringLiteral("/")),
                 four_counts(counts, "updated", QStringLiteral("/")));
    return {counts, {line}};
}

// Figures and names come from different sources: counts says what was done, ticked says what was
// selected. An entry that was skipped, such as an add whose name was already on file, is still
// listed by name but not counted.
QString organization_summary(const Json& counts, const Json& ticked)
{
    QStringList lines{QStringLiteral("资源梳理已应用：")};
    const auto names = [&lines](const QString& label, const QStringList& list) {
        // A kind without entries gets no line, which keeps the summary short; the lines with the
        // counts are always there.
        if (!list.isEmpty())
            lines << QStringLiteral("  %1：%2").arg(label, list.join(QStringLiteral("、")));
    };
    const QString sep = QStringLiteral("、");
    lines << QStringLiteral("新增 ") + four_counts(counts, "added", sep);
    names(QStringLiteral("新增人物"), names_of(ticked, "add", "characters", "name"));
    names(QStringLiteral("新增物品"), names_of(ticked, "add", "props", "prop_name"));
    names(QStringLiteral("新增场景"), names_of(ticked, "add", "scenes", "scene_name"));
    lines << QStringLiteral("删除 ") + four_counts(counts, "removed", sep);
    names(QStringLiteral("删除人物"), names_of(ticked, "remove", "characters", "name"));
    names(QStringLiteral("删除物品"), names_of(ticked, "remove", "props", "prop_name"));
    names(QStringLiteral("删除场景"), names_of(ticked, "remove", "scenes", "scene_name"));
    QStringList setups;
    // Each removed set-up reads as scene name and shot id joined by a hyphen, because the id alone
    // does not tell which scene it belonged to.
    for (const Json& item : json_array(json_object(ticked, "remove"), "camera_setups"))
        setups << QStringLiteral("%1-%2").arg(text_of(item, "scene_name"), text_of(item, "shot_id"));
    names(QStringLiteral("删除机位"), setups);
    lines << QStringLiteral("更新 ") + four_counts(counts, "updated", sep);
    names(QStringLiteral("更新人物"), names_of(ticked, "update", "characters", "name"));
    names(QStringLiteral("更新物品"), names_of(ticked, "update", "props", "prop_name"));
    names(QStringLiteral("更新场景"), names_of(ticked, "update", "scenes", "scene_name"));
    return lines.join(NL);
}

// Builds the text alone and writes nothing. The time comes in as a parameter, so the caller can
// use one moment for both the heading and the file name.
QString organization_report_text(const ReportInput& input, std::chrono::system_clock::time_point at)
{
    const QString sep = QStringLiteral("、");
    QStringList lines{QStringLiteral("# 自动梳理资源文件报告"),
                      QStringLiteral("生成时间：") + format_time(at, "%Y-%m-%d %H:%M:%S"),
                      QStringLiteral("剧本：") + input.script_path,
                      QStringLiteral("分镜表：") + input.storyboard_text,
                      QStringLiteral("场景资料：") + input.scene_path,
                      QStringLiteral("人物资料：") + input.character_path,
                      QStringLiteral("物品资料：") + input.prop_path,
                      QString(),
                      QStringLiteral("## 应用统计"),
                      QStringLiteral("- 新增：") + four_counts(input.counts, "added", sep),
                      QStringLiteral("- 删除：") + four_counts(input.counts, "removed", sep),
                      QStringLiteral("- 更新：") + four_counts(input.counts, "updated", sep),
                      QString()};

    // Each heading is paired with the list key and the name key of its kind. The three sections
    // below walk this table, so they share its order of characters, props, scenes.
    const std::vector<std::pair<QString, std::pair<const char*, const char*>>> named_kinds{
        {QStringLiteral("### 人物"), {"characters", "name"}},
        {QStringLiteral("### 物品"), {"props", "prop_name"}},
        {QStringLiteral("### 场景"), {"scenes", "scene_name"}}};

    lines << QStringLiteral("## 新增");
    for (const auto& [heading, kind] : named_kinds) {
        // Headings are written even when no entry follows, unlike in the summary, so the report
        // has the same outline in each run.
        lines << heading;
        for (const QString& name : names_of(input.ticked, "add", kind.first, kind.second))
            lines << QStringLiteral("- ") + name;
    }
    lines << QString() << QStringLiteral("## 删除");
    for (const auto& [heading, kind] : named_kinds) {
        lines << heading;
        for (const QString& name : names_of(input.ticked, "remove", kind.first, kind.second))
            lines << QStringLiteral("- ") + name;
    }
    // Removed set-ups need their own heading because they are separate entries in the patch.
    // Rewritten set-ups appear under their scene further down.
    lines << QStringLiteral("### 机位");
    for (const Json& item : json_array(json_object(input.ticked, "remove"), "camera_setups")) {
        const Json* scene = json_find(item, "scene_name");
        lines << QStringLiteral("- %1 - 机位 %2")
                     .arg(scene ? value_str(*scene) : QStringLiteral("(未命名场景)"), text_of(item, "shot_id"));
    }
    lines << QString() << QStringLiteral("## 更新");
    for (const auto& [heading, kind] : named_kinds) {
        lines << heading;
        for (const Json& item : json_array(json_object(input.ticked, "update"), kind.first)) {
            lines << QStringLiteral("#### ") + named(item, kind.second);
            // The earlier values come from the check result and not from the files, which may
            // already hold the new ones.
            const Json old = stored_record(input.check, kind.first, kind.second, item);
            for (const resource_patch::FieldChange& change :
                 resource_patch::rewrite_changes(QString::fromLatin1(kind.first), old, item)) {
                // A change with a setup_id belongs to a set-up of the scene and names it; one
                // without belongs to the record itself.
                lines << (change.setup_id.isEmpty()
                              ? QStringLiteral("- ") + change.field
                              : QStringLiteral("- 机位 %1 - %2").arg(change.setup_id, change.field))
                      << QStringLiteral("  - 更新前：") + stored_or_empty(change.before)
                      << QStringLiteral("  - 更新后：") + change.after;
            }
        }
    }
    // An empty last element makes join end the text with a line break.
    lines << QString();
    return lines.join(NL);
}

QString write_organization_report(const ReportInput& input, std::chrono::system_clock::time_point at)
{
    const QString folder = QDir(program_dir()).filePath(QStringLiteral("logs"));
    // mkpath also succeeds when the folder is already there, so the exception means it could not
    // be made.
    if (!QDir().mkpath(folder))
        throw OsError(QStringLiteral("无法创建日志文件夹: %1").arg(folder));
    const QString stem = QStringLiteral("resource_fill_report_") + format_time(at, "%Y%m%d_%H%M%S");
    // Two applies within one second keep both reports.
    QString path = QDir(folder).filePath(stem + QStringLiteral(".md"));
    // Tries the plain name first, then _1, _2 and so on until a name is free: with stem.md and
    // stem_1.md present, the report goes to stem_2.md.
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(QStringLiteral("%1_%2.md").arg(stem).arg(n));
    write_file_atomic(path, organization_report_text(input, at).toUtf8());
    // Returned because the name depends on the time and on the reports already there, so the
    // caller could not work it out.
    return path;
}

}  // namespace cq::resource_organization
