/*
 * Carries stored resource records through a rewrite: excerpts are gathered per record, the records
 * become one prompt pair, the reply is classified against the files, and its fields are written
 * back. The public functions do not call one another; the caller passes JSON from step to step,
 * and what they share is the files on disk and the name key. Marking unasked entries needs a
 * finished report, because it overwrites the statuses found there. The write step takes updates
 * shaped like a reply and looks at no status, so whatever should not be stored has to be taken out
 * before it.
 */
#include "scriptsplit/resource_reanalysis.h"

#include "data/json_handler.h"
#include "data/json_text.h"
#include "scriptsplit/resource_completion.h"
#include "scriptsplit/resource_patch.h"
#include "scriptsplit/storyboard_table.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <optional>

namespace cq::resource_reanalysis {
namespace {

using resource_patch::_norm_res_name;
using resource_patch::rewrite_fields;
using storyboard_table::_cell;
using storyboard_table::_split_ref_names;

const QString NL = QStringLiteral("\n");

QString text_of(const Json& item, const char* key)
{
    // An absent key reads as an empty string, so callers need only one emptiness test for both
    // missing and blank values.
    const Json* value = json_find(item, key);
    return value ? value_str(*value) : QString();
}

QString trimmed(const Json& item, const char* key)
{
    return trim_unicode(text_of(item, key));
}

Json entry(const Json& item, const char* status, const QStringList& issues = {})
{
    return Json{{"item", item}, {"status", status}, {"issues", json_text_array(issues)}};
}

const QStringList& REFERENCE_COLUMNS()
{
    static const QStringList columns{QStringLiteral("图片引用人物参考图"), QStringLiteral("视频引用人物参考图"),
                                     QStringLiteral("图片引用物品参考图"), QStringLiteral("视频引用物品参考图"),
                                     QStringLiteral("引用场景参考图")};
    return columns;
}

// Expects a non-empty key, which gather_item_context ensures before calling. Reference columns
// match in both directions: key 张三少年 is found by a cell naming 张三, and key 张三 by a cell naming
// 张三少年. Free text matches one way only, since it has to contain the whole key.
bool row_mentions(const Json& row, const QString& key)
{
    for (const QString& column : REFERENCE_COLUMNS()) {
        for (const QString& name : _split_ref_names(_cell(row, column))) {
            const QString ref = _norm_res_name(name);
            // An empty reference has to be skipped: every string contains the empty string, so
            // key.contains(ref) would make the row match any item.
            if (!ref.isEmpty() && (ref.contains(key) || key.contains(ref)))
                return true;
        }
    }
    const QString text = _cell(row, QStringLiteral("首帧图片提示词")) + _cell(row, QStringLiteral("视频提示词")) +
                         _cell(row, QStringLiteral("对应剧本原文"));
    return _norm_res_name(text).contains(key);
}

QString record_title(const Json& record)
{
    // The first key present decides, even when its value is empty; later keys are then not
    // consulted.
    for (const char* key : {"name", "prop_name", "scene_name"}) {
        if (json_find(record, key))
            return text_of(record, key);
    }
    return QString();
}

// Builds the user-prompt section of one item. The note and both excerpts bring their headings
// along only when they have text, so the model never sees a heading with nothing below it.
QString block(const QString& kind, const Json& item)
{
    const Json& record = json_object(item, "record");
    QStringList lines{QStringLiteral("【待重新分析的%1】%2").arg(kind, record_title(record))};
    if (const QString note = text_of(item, "note"); !note.isEmpty())
        lines << QStringLiteral("要求：") + note;
    lines << QStringLiteral("现有记录：") << qs(dump_file_form(record, 1));
    if (const QString script = text_of(item, "script_excerpt"); !script.isEmpty())
        lines << QStringLiteral("相关剧本摘录：") << script;
    if (const QString shots = text_of(item, "shot_excerpt"); !shots.isEmpty())
        lines << QStringLiteral("相关分镜摘录：") << shots;
    return lines.join(NL) + NL;
}

// --- writing -----------------------------------------------------------------------------

struct Kind {
    const char* list_key;
    const char* name_key;
};

// key -> position of the last record with that key.
QHash<QString, size_t> key_map(const Json& list, const char* name_key)
{
    // Holds positions rather than copies, so callers edit the record inside the list itself. They
    // stay valid because the updates change records in place and neither insert nor erase any.
    QHash<QString, size_t> map;
    for (size_t i = 0; i < list.size(); ++i) {
        const QString key = _norm_res_name(text_of(list[i], name_key));
        // Nameless records stay out of the map, so an update whose own key is empty finds nothing
        // instead of hitting one of them. With 张三（少年） at position 0 and 张三少年 at 4, the shared key
        // leads to 4.
        if (list[i].is_object() && !key.isEmpty())
            map.insert(key, i);
    }
    return map;
}

// The file and its record list, or nothing when it holds none.
std::optional<Json> read_records_file(const QString& path, const Kind& kind)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    Json data;
    try {
        data = read_json_utf8(path);
    } catch (const std::exception&) {
        // A file that cannot be read or parsed counts as one without records, so update_file
        // returns before saving and its content stays as it is.
        return std::nullopt;
    }
    if (data.is_array())
        return data;
    // For the object form the whole document is returned, not just the list, so that its other
    // keys are still there when the file is saved.
    const Json* list = json_find(data, kind.list_key);
    if (list && list->is_array())
        return data;
    return std::nullopt;
}

// Call it only with a document that read_records_file accepted for the same kind, because the list
// is not checked again here. The result refers into `data`, which is how edits reach the document
// that gets saved.
Json& records_of(Json& data, const Kind& kind)
{
    return data.is_array() ? data : data[kind.list_key];
}

// Writes the non-blank fields the update holds; a blank value never
// replaces what is stored. Returns whether one was written.
bool write_fields(Json& record, const Json& update, const QStringList& fields)
{
    bool written = false;
    for (const QString& field : fields) {
        const std::string key = ss(field);
        const Json* value = json_find(update, key.c_str());
        if (!value || trim_unicode(value_str(*value)).isEmpty())
            continue;
        // Trimming serves only the blank test; the text is stored with its outer whitespace. A
        // field the record lacks so far is added.
        record[key] = ss(value_str(*value));
        // Means that a value was stored, not that it differs: writing identical text also counts.
        written = true;
    }
    return written;
}

// Reads, changes and writes one file under its lock; `change` returns
// whether the file is to be written.
template <class Change>
void update_file(const QString& path, const Kind& kind, Change change)
{
    if (path.isEmpty())
        return;
    // Taken before the read and held until after the save. If the read came first, a change saved
    // by another holder of this lock in between would be overwritten with older data.
    const std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
    std::optional<Json> data = read_records_file(path, kind);
    if (!data)
        return;
    if (change(records_of(*data, kind)))
        resource_completion::_save_json(path, *data);
}

// Returns how many updates found a record, whether or not a field was written. Two updates naming
// the same record count as 2, and the later one's non-blank fields win.
int update_named(Json& list, const Json& updates, const Kind& kind, const QString& fields_kind)
{
    const QHash<QString, size_t> map = key_map(list, kind.name_key);
    int matched = 0;
    for (const Json& update : json_array(updates, kind.list_key)) {
        const auto at = map.constFind(_norm_res_name(trimmed(update, kind.name_key)));
        if (!update.is_object() || at == map.constEnd())
            continue;
        write_fields(list[*at], update, rewrite_fields(fields_kind));
        ++matched;
    }
    return matched;
}

}  // namespace

ItemContext gather_item_context(const QString& name, const QString& script_text, const Json& rows, int max_script,
                                int max_shots)
{
    ItemContext context;
    const QString key = _norm_res_name(name);
    // Every line contains the empty string, so going on with an empty key would put the whole
    // screenplay into the excerpt.
    if (key.isEmpty())
        return context;

    QStringList kept;
    for (const QString& raw : script_text.split(QLatin1Char('\n'))) {
        const QString line = trim_unicode(raw);
        // Comparison uses the key form of the line, so spacing and round brackets inside a name do
        // not prevent a match, while the excerpt keeps the line's own wording.
        if (!line.isEmpty() && _norm_res_name(line).contains(key))
            kept << line;
    }
    context.script_excerpt = kept.join(NL);
    // The notice is appended after the cut, so the result may exceed max_script by the notice's
    // length. At the default, an excerpt of length 3000 becomes its first 2500 plus the notice.
    if (cp_len(context.script_excerpt) > max_script)
        context.script_excerpt =
            cp_slice(context.script_excerpt, 0, max_script) + QStringLiteral("\n……（摘录过长已截断）");

    QStringList shots;
    if (rows.is_array()) {
        for (const Json& row : rows) {
            if (!row.is_object() || !row_mentions(row, key))
                continue;
            // The three texts go into one arg call on purpose: it replaces all markers in a single
            // pass, whereas chained calls would also replace a "%2" that happens to occur in a
            // cell.
            shots << QStringLiteral("分镜%1：%2｜首帧:%3")
                         .arg(_cell(row, QStringLiteral("分镜号")),
                              cp_slice(_cell(row, QStringLiteral("对应剧本原文")), 0, 100),
                              cp_slice(_cell(row, QStringLiteral("首帧图片提示词")), 0, 150));
        }
    }
    // All matching rows are collected before the cut so the remainder can be counted: 15 matches
    // with max_shots 12 give 12 lines and a notice naming 3 more.
    context.shot_excerpt = shots.mid(0, max_shots).join(NL);
    if (shots.size() > max_shots)
        context.shot_excerpt += QStringLiteral("\n……（另有 %1 个分镜提及，已省略）").arg(shots.size() - max_shots);
    return context;
}

// The system text holds the writing rules followed by the output contract, the user text one block
// per item. The two rule sections for images and video disappear with their headings when their
// text is empty.
split_prompts::Prompts build_reanalyze_prompts(const Json& items_context, const split_prompts::RuleTexts& rule_texts)
{
    QStringList system{
        QStringLiteral("你是短剧美术与资产统筹，负责根据剧本与分镜摘录，重新整理【已有】资料条目的描述信"
                       "息，尤其要重新撰写 AI 生成提示词。")};
    system << QString() << QStringLiteral("========== 【人物/场景/物品提示词撰写技巧（必须运用）】 ==========")
           << rule_texts.value(QStringLiteral("prompt_rules_character_scene_prop"));
    if (const QString image = rule_texts.value(QStringLiteral("prompt_rules_image")); !image.isEmpty())
        system << QString() << QStringLiteral("========== 【首帧图片提示词撰写技巧】 ==========") << image;
    if (const QString video = rule_texts.value(QStringLiteral("prompt_rules_video")); !video.isEmpty())
        system << QString() << QStringLiteral("========== 【视频提示词撰写技巧】 ==========") << video;
    // The key names in this skeleton are the ones the check and the write step look up in the
    // reply, so a rename has to be made in all three places. A field added here is stored only if
    // rewrite_fields lists it too.
    system
        << QString() << QStringLiteral("========== 【输出契约（最高优先级）】 ==========")
        << QStringLiteral("1. 只输出一个 JSON 对象，不要任何解释或 markdown 标记，结构：")
        << QStringLiteral(
               R"({"characters":[{"name":"","image_prompt":"","background":"","personality":"","voice_characteristics":""}],)"
               R"("props":[{"prop_name":"","usage":"","design":"","color":"","prompt":""}],)"
               R"("scenes":[{"scene_name":"","era":"","design_style":"","color_palette":"","camera_setups":)"
               R"([{"shot_id":"","shot_type":"","camera_angle":"","camera_position":"","camera_direction":"","prompt":""}]}]})")
        << QStringLiteral("2. 只输出要求重新分析的条目；名称必须与输入完全一致；")
        << QStringLiteral(
               "3. 描述信息必须忠于剧本与分镜摘录，不得编造摘录中没有的设定；摘录不足时基于现有记录合理补全；")
        << QStringLiteral(
               "4. 人物运用人物提示词技巧重写 image_prompt；物品运用物品技巧重写 prompt；场景与机位运用场景/"
               "首帧图片技巧重写 design_style、color_palette 与机位 prompt；")
        << QStringLiteral("5. 所有提示词使用中文，写具体可观察特征（外观、材质、颜色、光线、氛围），不写抽象评价；")
        << QStringLiteral("6. 场景的 camera_setups 必须完整输出输入记录中的所有机位（未要求重写的机位原样保留字段）；")
        << QStringLiteral("7. 不要输出任何图片路径字段。");

    QStringList blocks;
    const std::pair<const char*, QString> kinds[] = {
        {"characters", QStringLiteral("人物")}, {"props", QStringLiteral("物品")}, {"scenes", QStringLiteral("场景")}};
    // Blocks follow the order of `kinds`, characters, props, then scenes, whatever order the
    // context object has.
    for (const auto& [key, label] : kinds) {
        for (const Json& item : json_array(items_context, key))
            blocks << block(label, item);
    }
    return {system.join(NL), blocks.join(NL + NL)};
}

// Compares the reply with the files as they are now and writes nothing. Items that are not objects
// get no entry, so a report list can be shorter than the reply's.
Json check_reanalysis_results(const Json& updates, const QString& scene_path, const QString& character_path,
                              const QString& prop_path)
{
    const resource_patch::ResourceMaps maps =
        resource_patch::_load_resource_maps(scene_path, character_path, prop_path);
    const auto check_named = [&updates](const char* list_key, const char* name_key, const QHash<QString, Json>& found,
                                        const char* prompt_key, const QString& missing_text,
                                        const QString& blank_text) {
        Json out = Json::array();
        for (const Json& item : json_array(updates, list_key)) {
            if (!item.is_object())
                continue;
            // The name is tested before the prompt, so an item failing both is reported as
            // missing. Only the prompt can make a known item invalid; its other fields may be
            // blank, and write_fields skips those.
            if (!found.contains(_norm_res_name(trimmed(item, name_key))) || trimmed(item, name_key).isEmpty())
                out.push_back(entry(item, "missing", {missing_text}));
            else if (trimmed(item, prompt_key).isEmpty())
                out.push_back(entry(item, "invalid", {blank_text}));
            else
                out.push_back(entry(item, "update"));
        }
        return out;
    };

    Json report = Json::object();
    report["characters"] =
        check_named("characters", "name", maps.characters, "image_prompt",
                    QStringLiteral("资料文件中找不到同名人物，未更新"), QStringLiteral("形象提示词为空"));
    report["props"] = check_named("props", "prop_name", maps.props, "prompt",
                                  QStringLiteral("资料文件中找不到同名物品，未更新"), QStringLiteral("提示词为空"));
    Json scenes = Json::array();
    for (const Json& item : json_array(updates, "scenes")) {
        if (!item.is_object())
            continue;
        const QString key = _norm_res_name(trimmed(item, "scene_name"));
        if (key.isEmpty() || !maps.scenes.contains(key)) {
            Json e = entry(item, "missing", {QStringLiteral("资料文件中找不到同名场景，未更新")});
            // Missing scenes carry an empty list as well, so every scene entry has `setups` and
            // readers need no special case.
            e["setups"] = Json::array();
            scenes.push_back(std::move(e));
            continue;
        }
        const QHash<QString, Json> stored = maps.scene_setups.value(key);
        Json setups = Json::array();
        for (const Json& setup : json_array(item, "camera_setups")) {
            if (!setup.is_object())
                continue;
            const QString id = trimmed(setup, "shot_id");
            if (id.isEmpty() || !stored.contains(id))
                setups.push_back(entry(
                    setup, "missing",
                    {QStringLiteral("机位 %1 在资料文件中不存在").arg(id.isEmpty() ? QStringLiteral("(空)") : id)}));
            else if (trimmed(setup, "prompt").isEmpty())
                setups.push_back(entry(setup, "invalid", {QStringLiteral("机位提示词为空")}));
            else
                setups.push_back(entry(setup, "update"));
        }
        // The scene's own status depends on its name alone; it stays "update" even when each of
        // its set-ups is missing or invalid.
        Json e = entry(item, "update");
        e["setups"] = std::move(setups);
        scenes.push_back(std::move(e));
    }
    report["scenes"] = std::move(scenes);
    return report;
}

void mark_unasked(Json& report, const Json& selection)
{
    const std::pair<const char*, const char*> kinds[] = {
        {"characters", "name"}, {"props", "prop_name"}, {"scenes", "scene_name"}};
    for (const auto& [kind, name_key] : kinds) {
        Json* entries = json_list_for_edit(report, kind);
        if (!entries)
            continue;
        // Characters and props are chosen by name, scenes as {scene_name, shot_ids}.
        QSet<QString> asked;
        // Both sides are reduced to the name key, so a choice of 张三 (少年) covers a reply that
        // writes 张三少年.
        for (const Json& chosen : json_array(selection, kind))
            asked.insert(_norm_res_name(chosen.is_object() ? text_of(chosen, name_key) : value_str(chosen)));
        for (Json& e : *entries) {
            if (!e.is_object() || asked.contains(_norm_res_name(trimmed(json_object(e, "item"), name_key))))
                continue;
            // Replaces whatever the check found, including "missing" and "invalid", and the line
            // below replaces the reasons with it.
            e["status"] = "unasked";
            e["issues"] = json_text_array({QStringLiteral("未要求重新分析，不会写入")});
        }
    }
}

// Each file is finished before the next is opened. A count stays 0 when its file has no usable
// list, because the lambda is then not called.
std::pair<Json, QStringList> update_resources(const QString& scene_path, const QString& character_path,
                                              const QString& prop_path, const Json& updates)
{
    int characters = 0;
    int props = 0;
    int scenes = 0;
    int setups = 0;
    update_file(character_path, Kind{"characters", "name"}, [&](Json& list) {
        characters = update_named(list, updates, Kind{"characters", "name"}, QStringLiteral("character"));
        return characters > 0;
    });
    update_file(prop_path, Kind{"props", "prop_name"}, [&](Json& list) {
        props = update_named(list, updates, Kind{"props", "prop_name"}, QStringLiteral("prop"));
        return props > 0;
    });
    update_file(scene_path, Kind{"scenes", "scene_name"}, [&](Json& list) {
        const QHash<QString, size_t> map = key_map(list, "scene_name");
        bool touched = false;
        for (const Json& update : json_array(updates, "scenes")) {
            const auto at = map.constFind(_norm_res_name(trimmed(update, "scene_name")));
            if (!update.is_object() || at == map.constEnd())
                continue;
            Json& scene = list[*at];
            // Counts a scene only when one of its own fields was written. An update bringing
            // nothing but one matching set-up gives 0 scenes and 1 set-up, and still sets
            // `touched`, so the file is saved.
            if (write_fields(scene, update, rewrite_fields(QStringLiteral("scene")))) {
                ++scenes;
                touched = true;
            }
            Json* stored = json_list_for_edit(scene, "camera_setups");
            // A scene without a set-up list is passed over here, but fields written to it just
            // above are still saved.
            if (!stored)
                continue;
            for (const Json& setup : json_array(update, "camera_setups")) {
                const QString id = trimmed(setup, "shot_id");
                if (!setup.is_object() || id.isEmpty())
                    continue;
                for (Json& candidate : *stored) {
                    if (!candidate.is_object() || trimmed(candidate, "shot_id") != id)
                        continue;
                    write_fields(candidate, setup, rewrite_fields(QStringLiteral("setup")));
                    ++setups;
                    touched = true;
                    // Only the first stored set-up with the id is rewritten: with ids 3, 5, 3 an
                    // update for 3 changes the first and leaves the last.
                    break;
                }
            }
        }
        return touched;
    });
    Json counts{{"characters", characters}, {"props", props}, {"scenes", scenes}, {"camera_setups", setups}};
    // The markers run characters, scenes, set-ups, props, which is not the order of `counts`; the
    // arg calls must follow the text. Chaining is fine here because inserted digits cannot form a
    // new marker.
    const QString line = QStringLiteral("重新分析更新完成：人物 %1、场景 %2、机位 %3、物品 %4")
                             .arg(characters)
                             .arg(scenes)
                             .arg(setups)
                             .arg(props);
    return {counts, {line}};
}

}  // namespace cq::resource_reanalysis
