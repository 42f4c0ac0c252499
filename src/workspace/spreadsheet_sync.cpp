/*
 * Merges lists of Json shots in place, so that a rewritten or imported storyboard keeps what the
 * open one already holds. One path follows a source list of old indexes: pair_with_old_shots
 * resolves it, and preserve_generated_media copies values into unset slots of the paired shots and
 * their dialogue lines. carried_results reads the same source list to count what went along. The
 * other path, fill_missing_fields, matches by trimmed id text. The two paths test for emptiness
 * differently, through is_unset and is_missing.
 */
#include "workspace/spreadsheet_sync.h"

#include "data/excel_converter.h"

#include <QHash>
#include <QPair>
#include <QSet>

#include <algorithm>

namespace cq {
namespace {

// The text of a value as ids are compared: "" for absent and null.
QString scalar_text(const Json* value)
{
    if (!value || value->is_null())
        return QString();
    return value->is_string() ? qs(value->get<std::string>()) : value_text(*value);
}

// Absent, null or the empty text: a slot a carried value may fill.
bool is_unset(const Json* value)
{
    // Only text of length zero is unset here; a single space counts as a value and blocks the
    // carry, unlike in is_missing.
    return !value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

// Writes a key only when the target slot is unset and the old value is set, so a value in `to`
// wins and no empty key is added. `to` has to be an object, which the callers check first.
void carry_keys(const Json& from, Json& to, const QStringList& keys)
{
    for (const QString& key : keys) {
        const std::string k = ss(key);
        const Json* old_value = json_find(from, k.c_str());
        if (is_unset(json_find(to, k.c_str())) && !is_unset(old_value))
            to[k] = *old_value;
    }
}

using DialogueKey = QPair<QString, QString>;

DialogueKey dialogue_key(const Json& line)
{
    return {trim_unicode(json_str(line, "speaker")), trim_unicode(json_str(line, "ch_speech"))};
}

void carry_dialogue_media(const Json& old_shot, Json& new_shot)
{
    const Json* old_lines = json_find(old_shot, "ve_speech_list");
    Json* new_lines = json_list_for_edit(new_shot, "ve_speech_list");
    if (!old_lines || !old_lines->is_array() || !new_lines)
        return;
    QHash<DialogueKey, const Json*> by_key;
    for (const Json& line : *old_lines) {
        // The first of several old lines with equal keys is kept. The map holds pointers into
        // old_shot, which must not change while they are in use.
        if (line.is_object() && !by_key.contains(dialogue_key(line)))
            by_key.insert(dialogue_key(line), &line);
    }
    for (size_t j = 0; j < new_lines->size(); ++j) {
        Json& line = (*new_lines)[j];
        if (!line.is_object())
            continue;
        const Json* old_line = by_key.value(dialogue_key(line), nullptr);
        if (!old_line && j < old_lines->size() && (*old_lines)[j].is_object())
            old_line = &(*old_lines)[j];
        if (old_line && !old_line->empty())
            carry_keys(*old_line, line, CARRIED_DIALOGUE_KEYS());
    }
}

// An open value the import may fill: absent, null, blank text, [] or {}.
bool is_missing(const Json* value)
{
    if (!value || value->is_null())
        return true;
    if (value->is_string())
        return trim_unicode(qs(value->get<std::string>())).isEmpty();
    // Numbers and booleans are never missing, so an open 0 or false is not overwritten.
    return (value->is_array() || value->is_object()) && value->empty();
}

// A converted value that brings nothing: null, [] or {}, or an empty word.
bool brings_nothing(const Json& value)
{
    if (value.is_null())
        return true;
    if (value.is_string())
        return excel_converter::_is_empty_value(qs(value.get<std::string>()));
    return (value.is_array() || value.is_object()) && value.empty();
}

}  // namespace

// Two of these keys, id and color_tag, are no generated files. carried_results tells them apart by
// the ending "path", so a new key for a generated file must end that way to be counted.
const QStringList& CARRIED_SHOT_KEYS()
{
    // Allocated once and not freed, so the returned reference stays valid until the program ends,
    // whatever the order in which static objects are destroyed.
    static const auto* keys = new QStringList{"id",
                                              "color_tag",
                                              "img_file_path",
                                              "ch_video_file_path",
                                              "en_video_file_path",
                                              "video_file_path",
                                              "speech_audio_path",
                                              "speech_en_audio_path"};
    return *keys;
}

const QStringList& CARRIED_DIALOGUE_KEYS()
{
    static const auto* keys = new QStringList{"ch_speech_audio_path", "en_speech_audio_path"};
    return *keys;
}

// source[i] is the index in old_shots that new_shots[i] continues. With three old shots and source
// {2, -1}, new shot 0 gets old shot 2, new shot 1 gets nullptr, and so does new shot 2, which has
// no entry. `carry` receives a reference into new_shots, so it must not add or remove shots.
void pair_with_old_shots(const Json& old_shots, Json& new_shots, const std::vector<int>& source,
                         const std::function<void(Json& shot, const Json* old)>& carry)
{
    if (!new_shots.is_array())
        return;
    for (size_t i = 0; i < new_shots.size(); ++i) {
        Json& shot = new_shots[i];
        if (!shot.is_object())
            continue;
        const int from = i < source.size() ? source[i] : -1;
        // The sign is tested before the cast to size_t, where -1 would become a huge index.
        const bool known = old_shots.is_array() && from >= 0 && from < static_cast<int>(old_shots.size()) &&
                           old_shots[static_cast<size_t>(from)].is_object();
        carry(shot, known ? &old_shots[static_cast<size_t>(from)] : nullptr);
    }
}

Json& preserve_generated_media(const Json& old_shots, Json& new_shots, const std::vector<int>& source)
{
    pair_with_old_shots(old_shots, new_shots, source, [](Json& shot, const Json* old_shot) {
        if (!old_shot)
            return;
        carry_keys(*old_shot, shot, CARRIED_SHOT_KEYS());
        carry_dialogue_media(*old_shot, shot);
    });
    return new_shots;
}

// Counts old shots, not new ones: one continued by several new shots adds one to kept. With three
// old shots that all hold a picture and source {0, 0, -1}, kept is 1 and left is 2.
CarriedResults carried_results(const Json& old_shots, const std::vector<int>& source)
{
    if (!old_shots.is_array())
        return {};
    std::vector<bool> continued(old_shots.size(), false);
    for (const int from : source) {
        if (from >= 0 && from < static_cast<int>(continued.size()))
            continued[static_cast<size_t>(from)] = true;
    }
    const auto holds = [](const Json& record, const QStringList& keys) {
        for (const QString& key : keys) {
            const Json* value =
                key.endsWith(QLatin1String("path")) ? json_find(record, key.toUtf8().constData()) : nullptr;
            if (value && json_truthy(*value))
                return true;
        }
        return false;
    };
    CarriedResults carried;
    for (size_t i = 0; i < old_shots.size(); ++i) {
        const Json& shot = old_shots[i];
        if (!shot.is_object())
            continue;
        // Audio on a single dialogue line is enough for the shot to count.
        bool results = holds(shot, CARRIED_SHOT_KEYS());
        for (const Json& line : json_array(shot, "ve_speech_list"))
            results = results || (line.is_object() && holds(line, CARRIED_DIALOGUE_KEYS()));
        (continued[i] ? carried.kept : carried.left) += results;
    }
    return carried;
}

QString carried_results_text(const CarriedResults& carried)
{
    const QString left = QStringLiteral(
                             "有 %1 个分镜无法确定对应修改后的哪个分镜，其已生成的图片/视频/音频未随之保留；"
                             "这些文件仍在项目文件夹中。")
                             .arg(carried.left);
    if (carried.left <= 0)
        return carried.kept > 0 ? QStringLiteral("已生成的图片/视频/音频路径已随各自的分镜保留。") : QString();
    if (carried.kept <= 0)
        return left;
    return QStringLiteral("有 %1 个分镜已生成的图片/视频/音频路径已随各自的分镜保留；").arg(carried.kept) + left;
}

FieldImport fill_missing_fields(Json& shots, const Json& converted_shots)
{
    FieldImport import;
    if (!shots.is_array() || !converted_shots.is_array())
        return import;
    QHash<QString, const Json*> by_id;
    for (const Json& shot : converted_shots) {
        // Rows without an id are not indexed, so an open shot without one looks up the empty text
        // and finds nothing.
        const QString id = trim_unicode(json_str(shot, "storyboard"));
        if (!id.isEmpty())
            by_id.insert(id, &shot);  // a later row replaces an earlier one
    }
    QSet<QString> keys;
    for (Json& shot : shots) {
        if (!shot.is_object())
            continue;
        const Json* source = by_id.value(trim_unicode(scalar_text(json_find(shot, "storyboard"))), nullptr);
        if (!source)
            continue;
        int filled = 0;
        for (const auto& [key, value] : source->items()) {
            // The id is only the match key; the open shot keeps its own spelling, including white
            // space that trimming ignored.
            if (key == "storyboard" || brings_nothing(value) || !is_missing(json_find(shot, key.c_str())))
                continue;
            shot[key] = value;
            // Counts values, while `keys` collects names: two shots that each gain the same key
            // give 2 filled fields but one entry in the report.
            ++filled;
            keys.insert(qs(key));
        }
        import.filled_fields += filled;
        if (filled > 0)
            ++import.updated_shots;
    }
    import.keys = QStringList(keys.begin(), keys.end());
    // QSet has no defined order, so sorting keeps the report the same from run to run.
    std::sort(import.keys.begin(), import.keys.end());
    return import;
}

QString field_import_report(const FieldImport& import, const QMap<QString, QString>& header_map)
{
    QStringList lines;
    // Passing both texts to one arg call replaces them in a single pass, so a header that itself
    // contains "%2" is not filled in again.
    for (const QString& key : import.keys)
        lines << QStringLiteral("  %1  →  %2").arg(header_map.value(key, key), key);
    return QStringLiteral("已更新 %1 个分镜，补充 %2 个字段\n\n导入字段映射：\n")
               .arg(import.updated_shots)
               .arg(import.filled_fields) +
           lines.join(QLatin1Char('\n'));
}

}  // namespace cq
