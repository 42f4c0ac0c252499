/*
 * Turns rule texts, resource files, storyboard rows and the screenplay into system and user
 * prompts, and folds a repair reply back into the held table. Rule texts travel as a hash from
 * kind to text, and a missing one leaves a gap in a prompt instead of stopping the run. The system
 * prompt of a split is passed again to the repair prompt, so both calls state the same output
 * contract. A repair reply goes through JSON extraction, then vocabulary repair, then the merge by
 * shot id. The problems the merge reports are meant as errors for the next repair prompt.
 */
#include "scriptsplit/split_prompts.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/knowledge_base.h"
#include "gateway/script_splitter.h"
#include "scriptsplit/storyboard_table.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace cq::split_prompts {
namespace {

using storyboard_table::_cell;

const QString NL = QStringLiteral("\n");

// An absent kind gives an empty string, so callers need no check before they append the text.
QString rule(const RuleTexts& texts, const char* kind)
{
    return texts.value(QString::fromLatin1(kind));
}

bool is_blank(const QString& text)
{
    return trim_unicode(text).isEmpty();
}

// A value of a resource record as text; "" when absent.
QString field(const Json& record, const char* key)
{
    const Json* value = json_find(record, key);
    return value ? value_str(*value) : QString();
}

// A missing picture is spelled out as 无 rather than left off, so each summary line states whether
// a path may be quoted.
QString image_ending(const QString& path)
{
    const QString p = trim_unicode(path);
    return p.isEmpty() ? QStringLiteral(" 图片:无") : QStringLiteral(" 图片:") + p;
}

// The record list of a resource file (either container form), or an empty
// list for a file that is missing, unreadable or of another shape.
Json resource_list(const QString& path, const char* list_key)
{
    if (trim_unicode(path).isEmpty())
        return Json::array();
    try {
        const Json data = read_json_utf8(path);
        // A bare array is taken as the record list itself; otherwise the list is looked up under
        // its key, as in {"scenes": [...]}.
        if (data.is_array())
            return data;
        return json_array(data, list_key);
    } catch (const std::exception&) {
        // A failed read counts as no records, so the summary loses one section and the split can
        // still go on.
        return Json::array();
    }
}

QString scene_section(const Json& scenes)
{
    QStringList lines{QStringLiteral("【已有场景资料】")};
    for (const Json& scene : scenes) {
        if (!scene.is_object())
            continue;
        lines << QStringLiteral("场景: ") + field(scene, "scene_name");
        for (const Json& setup : json_array(scene, "camera_setups")) {
            if (!setup.is_object())
                continue;
            QString applicable;
            // The value may be a list or plain text. The list ["1-1","1-2"] becomes 1-1,1-2, while
            // text is used as it stands.
            if (const Json* value = json_find(setup, "applicable_to"); value && value->is_array()) {
                QStringList ids;
                for (const Json& id : *value)
                    ids << value_str(id);
                applicable = ids.join(QLatin1Char(','));
            } else {
                applicable = field(setup, "applicable_to");
            }
            // One arg call with all six values fills the markers in a single pass, so a marker
            // such as %2 inside a field's text is not filled in by a later value. The image ending
            // is appended afterwards for the same effect.
            lines << QStringLiteral("  机位 %1 %2 %3 %4 朝向%5 适用分镜%6")
                             .arg(field(setup, "shot_id"), field(setup, "shot_type"), field(setup, "camera_angle"),
                                  field(setup, "camera_position"), field(setup, "camera_direction"), applicable) +
                         image_ending(field(setup, "img_file_path"));
        }
    }
    return lines.join(NL);
}

QString character_section(const Json& characters)
{
    QStringList lines{QStringLiteral("【已有人物资料】")};
    for (const Json& character : characters) {
        if (character.is_object())
            lines << QStringLiteral("人物: ") + field(character, "name") +
                         image_ending(field(character, "img_file_path"));
    }
    return lines.join(NL);
}

QString prop_section(const Json& props)
{
    QStringList lines{QStringLiteral("【已有物品资料】")};
    for (const Json& prop : props) {
        if (!prop.is_object())
            continue;
        QString image = field(prop, "img_file_path");
        // The three-view picture stands in when the main picture is blank, so a prop with just
        // that one is not reported as having no image.
        if (is_blank(image))
            image = field(prop, "three_view_img_file_path");
        lines << QStringLiteral("物品: ") + field(prop, "prop_name") + image_ending(image);
    }
    return lines.join(NL);
}

// The list keys and name fields shown to the model are the ones the section functions above read
// from the resource files. Renaming one here would make the answer disagree with those files.
const char* const RESOURCE_SKELETON = R"SKELETON({
  "add": {
    "characters": [{"name":"人物名称（必填）","image_prompt":"形象提示词","costume":"服装描述","makeup":"妆容描述"}],
    "scenes": [{"scene_name":"场景名称（必填）","prompt":"场景整体提示词","era":"时代","design_style":"设计风格",
               "color_palette":"色彩基调","camera_setups":[{"shot_id":"S1-A","prompt":"机位提示词","applicable_to":["分镜号"]}]}],
    "props": [{"prop_name":"物品名称（必填）","prompt":"物品提示词","screenplay_appearances":["章节号"]}]
  },
  "remove": {"characters": ["人物名称1", ...], "scenes": ["场景名称1", ...], "props": ["物品名称1", ...]},
  "update": {"characters": [{"name":"人物名称（必填）","image_prompt":"..."}], "scenes": [{"scene_name":"场景名称（必填）",...}], "props": [{"prop_name":"物品名称（必填）",...}]}
})SKELETON";

// The shot id of a row as the merge compares it: the text as sent, "" when absent.
QString row_id(const Json& row)
{
    const Json* value = json_find(row, "分镜号");
    return value ? value_str(*value) : QString();
}

}  // namespace

const QStringList& SPLIT_RULE_KINDS()
{
    // Built on first use and never freed, so the returned reference stays valid even while other
    // static objects are destroyed at exit.
    static const auto* kinds = new QStringList{QStringLiteral("split_rules"),
                                               QStringLiteral("hook_rules"),
                                               QStringLiteral("prompt_rules_character_scene_prop"),
                                               QStringLiteral("prompt_rules_image"),
                                               QStringLiteral("prompt_rules_video"),
                                               QStringLiteral("resource_extract_rules")};
    return *kinds;
}

const std::vector<RuleKind>& RULE_KINDS()
{
    // The first two names equal their knowledge kind, but prompt_rules maps onto
    // prompt_rules_character_scene_prop. Code that goes from a rule name to a file has to use the
    // third field.
    static const auto* kinds = new std::vector<RuleKind>{
        {QStringLiteral("split_rules"), QStringLiteral("拆分规则（分镜表格规则）"), QStringLiteral("split_rules")},
        {QStringLiteral("hook_rules"), QStringLiteral("钩子技巧（开场钩/集末钩）"), QStringLiteral("hook_rules")},
        {QStringLiteral("prompt_rules"), QStringLiteral("提示词撰写技巧（人物/场景/物品）"),
         QStringLiteral("prompt_rules_character_scene_prop")},
    };
    return *kinds;
}

std::pair<RuleTexts, QStringList> load_rule_texts()
{
    auto [loaded, missing] = load_knowledge_texts(SPLIT_RULE_KINDS());
    RuleTexts texts;
    // Looping over the fixed list instead of the loaded hash gives each of the six kinds an entry,
    // even when nothing was loaded for it.
    for (const QString& kind : SPLIT_RULE_KINDS())
        texts.insert(kind, loaded.value(kind));
    texts.insert(QStringLiteral("prompt_rules"), texts.value(QStringLiteral("prompt_rules_character_scene_prop")));
    // Replaces the knowledge base's label for this kind with the wording used by the rule table
    // above, so the messages match that label.
    for (QString& message : missing)
        message.replace(QStringLiteral("人物/场景/物品提示词技巧"), QStringLiteral("提示词撰写技巧"));
    return {texts, missing};
}

namespace {

// The pointer refers into the static rule table, so it stays valid for the whole program. An
// unknown name gives null, which the callers test.
const RuleKind* legacy_kind(const QString& name)
{
    for (const RuleKind& k : RULE_KINDS()) {
        if (k.name == name)
            return &k;
    }
    return nullptr;
}

}  // namespace

QString get_rule_path(const QString& kind)
{
    const RuleKind* k = legacy_kind(kind);
    return k ? get_knowledge_path(k->knowledge_kind) : QString();
}

void set_rule_path(const QString& kind, const QString& path)
{
    const RuleKind* k = legacy_kind(kind);
    // An unknown name or an empty path is ignored without an error, and the stored file stays as
    // it was.
    if (k && !path.isEmpty())
        copy_to_knowledge_base(path, k->knowledge_kind);
}

void reset_rule_paths()
{
    // Restores just the three kinds in the rule table. The image, video and resource extraction
    // rules are not touched.
    for (const RuleKind& k : RULE_KINDS())
        restore_default_knowledge(k.knowledge_kind);
}

QString build_resource_summary(const QString& scene_path, const QString& character_path, const QString& prop_path,
                               int max_chars)
{
    // Sections are added for non-empty lists only, so three empty files give an empty summary, and
    // the prompt builders then drop its heading as well.
    QStringList sections;
    if (const Json scenes = resource_list(scene_path, "scenes"); !scenes.empty())
        sections << scene_section(scenes);
    if (const Json characters = resource_list(character_path, "characters"); !characters.empty())
        sections << character_section(characters);
    if (const Json props = resource_list(prop_path, "props"); !props.empty())
        sections << prop_section(props);
    const QString summary = sections.join(QStringLiteral("\n\n"));
    if (cp_len(summary) <= max_chars)
        return summary;
    // The limit applies to the summary before the note is added. With a limit of 16000, a text of
    // 16001 characters keeps its first 16000 and gains the note, so the result is slightly longer
    // than the limit.
    return cp_slice(summary, 0, max_chars) + QStringLiteral("\n……（资料过多，已截断）");
}

Prompts build_split_prompts(const QString& script_text, long long episode, const QString& resource_summary,
                            const RuleTexts& rule_texts, const QString& feedback)
{
    using storyboard_table::V8_COLUMNS;
    const QString list_sep = QStringLiteral("、");
    QStringList system{
        QStringLiteral("你是一位资深短剧导演，精通视觉叙事与情绪节奏控制，负责把剧本拆成专业分镜头脚本。")};
    // Each key must equal a knowledge kind, since a misspelt one would silently give an empty
    // section. The array order is the order in the prompt.
    const std::pair<const char*, QString> sections[] = {
        {"split_rules", QStringLiteral("========== 【拆分规则（必须严格遵守）】 ==========")},
        {"hook_rules", QStringLiteral("========== 【钩子技巧（拆分时适当改编运用）】 ==========")},
        {"prompt_rules_character_scene_prop", QStringLiteral("========== 【人物/场景/物品提示词撰写技巧】 ==========")},
        {"prompt_rules_image", QStringLiteral("========== 【首帧图片提示词撰写技巧】 ==========")},
        {"prompt_rules_video", QStringLiteral("========== 【视频提示词撰写技巧】 ==========")},
    };
    // The empty string becomes a blank line once the parts are joined. A heading is written even
    // when its rule text is empty.
    for (const auto& [kind, heading] : sections)
        system << QString() << heading << rule(rule_texts, kind);
    // The column names and permitted words come from storyboard_table instead of being typed out
    // here, so a change to those lists reaches the prompt without an edit. The numbering of the
    // points is literal text and has to be kept in order by hand.
    system
        << QString() << QStringLiteral("========== 【输出契约（最高优先级）】 ==========")
        << QStringLiteral("1. 只输出一个 JSON 数组，不要输出任何解释、标题、前后缀或 markdown 代码块标记；")
        << QStringLiteral("2. 数组中每个对象是一个分镜，键名必须严格使用以下中文列名，不得增删：")
        << QStringLiteral("   ") + V8_COLUMNS().join(list_sep)
        << QStringLiteral("3. 「集数」填数字；「分镜号」格式为 集数-序号（如 5-1）；「对应剧本章节号」格式如 5-1；")
        << QStringLiteral(
               "4. "
               "「台词」单句格式：说话人（类型|语气）：'中文台词'|'英文台词'，多句用换行分隔；旁白的说话人写「旁白」；")
        << QStringLiteral(
               "5. 引用人物/物品列格式：有参考图路径写「名称:路径」，无路径只写「名称」，多个之间用分号+换行分隔；")
        << QStringLiteral("6. 「引用场景参考图」格式：场景名称:图片路径；无匹配路径则只写场景名称；")
        << QStringLiteral("7. 每个分镜的台词中英文朗读时长都不得超过10秒，超出必须拆分分镜；台词不遗漏、不重复；")
        << QStringLiteral("8. 剧本中 Δ 开头的画面描述一个都不能遗漏，可重新组合编排以实现情绪节奏控制；")
        << QStringLiteral("9. 明确标注结构：在「情绪功能」中体现 龙头/猪肚/蛇尾 与 开头钩子/中间钩子/集末钩子；")
        << QStringLiteral(
               "10. 所有提示词使用中文；首帧图片提示词中必须写明「所有物体及人物必须符合现实世界的大小比例」；")
        << QStringLiteral("11. 视频提示词必须明确视频是从首帧图片开始的（以「视频从首帧图片开始」开头）。")
        << QStringLiteral("12. 用词规范（仅限用下列词，禁止使用近义词）：")
        << QStringLiteral("   「季节」限用：") + storyboard_table::VALID_SEASONS().join(list_sep) + QStringLiteral("；")
        << QStringLiteral("   「时段」限用：") + storyboard_table::VALID_TIME_PERIODS().join(list_sep) +
               QStringLiteral("；")
        << QStringLiteral("   「天气」限用：") + storyboard_table::VALID_WEATHERS().join(list_sep) +
               QStringLiteral("；")
        << QStringLiteral("   「内外」限用：") + storyboard_table::VALID_INOUT().join(list_sep) + QStringLiteral("；")
        << QStringLiteral("   「首帧画面景别」限用：") + storyboard_table::VALID_SHOT_TYPES().join(list_sep) +
               QStringLiteral("。");

    const QString number = QString::number(episode);
    // The marker occurs twice and one arg call fills both, so episode 5 gives 第 5 集 and the shot
    // id prefix 5-.
    QString user = QStringLiteral("本剧本为第 %1 集，所有分镜号以「%1-」开头。").arg(number) + QStringLiteral("\n\n");
    if (!is_blank(feedback))
        user += QStringLiteral("========== 【上轮打分反馈（必须逐条落实：优点保持，问题修正）】 ==========\n") +
                feedback + QStringLiteral("\n\n");
    if (!is_blank(resource_summary))
        user += QStringLiteral(
                    "以下是已有的资料文件摘要。引用场景/人物/物品时优先匹配已有条目：有图片路径的在引用列写「名称:"
                    "路径」，没有图片路径或没有匹配条目的只写名称。\n\n") +
                resource_summary + QStringLiteral("\n\n");
    // Joined with plus rather than arg, so a percent marker inside the screenplay stays as
    // written. The text goes in at full length, unlike in the resource prompt, which cuts it.
    user += QStringLiteral("========== 【剧本全文】 ==========\n") + script_text;
    return {system.join(NL), user};
}

Prompts build_repair_prompts(const QString& system_prompt, const QString& prev_output, const QStringList& errors)
{
    // Takes shot ids from the error texts, where they stand in ASCII parentheses: an error
    // containing (5-3) yields 5-3. An error text that changed this form would drop out of the id
    // list but still appear among the errors.
    static const QRegularExpression id_pattern(QStringLiteral("\\((\\d+-\\d+)\\)"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> found;
    for (const QString& error : errors) {
        auto it = id_pattern.globalMatch(error);
        while (it.hasNext())
            found.insert(it.next().captured(1));
    }
    QStringList ids(found.cbegin(), found.cend());
    // The set has no fixed order, so sorting makes the prompt the same for the same errors. The
    // order is by text, which puts 5-10 before 5-2.
    std::sort(ids.begin(), ids.end());

    QStringList listed;
    // At most 60 errors are spelled out, while the ids above were gathered from the full list.
    // With 80 errors, the last 20 still contribute their shot ids.
    for (const QString& error : errors.mid(0, 60))
        listed << QStringLiteral("- ") + error;

    // The model is asked for all columns of a corrected shot because the merge swaps whole row
    // objects. A column left out of the reply would be lost from the table, not kept from the old
    // row.
    QString user = QStringLiteral(
        "你上次输出的分镜表未通过合法性检查。请【只输出需要修正的分镜】，每个对象包含该分镜的全部列（键名与之前完全一致"
        "），"
        "组成一个 JSON 数组；不要输出未涉及的分镜，不要任何解释或 markdown 标记。");
    // Errors about the table as a whole carry no shot id, so the prompt then points to the error
    // list instead.
    user += QStringLiteral("\n\n【需要修正的分镜号】\n") +
            (ids.isEmpty() ? QStringLiteral("见下方错误清单") : ids.join(QStringLiteral("、")));
    user += QStringLiteral("\n\n【发现的错误】\n") + listed.join(NL);
    user += QStringLiteral("\n\n【你上次的输出（仅供定位与参考，不要原样重复）】\n") + cp_slice(prev_output, 0, 60000);
    return {system_prompt, user};
}

// The system text holds the rules and the answer's structure, and the user text holds the known
// resources, one line per shot and the screenplay. The shots are included so the model can judge
// which resources are still used.
Prompts build_resource_prompts(const QString& script_text, const Json& rows, const QString& existing_summary,
                               const RuleTexts& rule_texts)
{
    QStringList system{
        QStringLiteral("你是短剧美术与资产统筹，负责根据剧本和分镜表梳理场景、人物、物品资料文件。任务包括：找出资料文"
                       "件缺失的资源、找出剧本和"
                       "分镜中都不再使用的资源、并按提示词技巧重写保留资源的提示词。只输出文字资料，不生成图片。")};
    system << QString() << QStringLiteral("========== 【资源提取规则（必须遵守）】 ==========")
           << rule(rule_texts, "resource_extract_rules");
    system << QString() << QStringLiteral("========== 【人物/场景/物品提示词撰写技巧（必须运用）】 ==========")
           << rule(rule_texts, "prompt_rules_character_scene_prop");
    // The image and video rules are optional here, so their headings are left out together with a
    // blank text. The two sections before them are written regardless.
    if (const QString image = rule(rule_texts, "prompt_rules_image"); !is_blank(image))
        system << QString() << QStringLiteral("========== 【首帧图片提示词撰写技巧】 ==========") << image;
    if (const QString video = rule(rule_texts, "prompt_rules_video"); !is_blank(video))
        system << QString() << QStringLiteral("========== 【视频提示词撰写技巧】 ==========") << video;
    system << QString() << QStringLiteral("========== 【输出契约（最高优先级）】 ==========")
           << QStringLiteral("1. 只输出一个 JSON 对象，不要任何解释或 markdown 标记，结构如下：")
           << QString::fromUtf8(RESOURCE_SKELETON) << QStringLiteral("2. add 中只包含资料文件中尚不存在的新条目；")
           << QStringLiteral("3. remove 中只包含剧本和分镜中都不再使用的资源名称；")
           << QStringLiteral("4. update 中包含保留但需要按提示词技巧重写提示词的现有条目；")
           << QStringLiteral("5. 名称字段必须严格使用：人物 name、场景 scene_name、物品 prop_name，不得省略或改名；")
           << QStringLiteral(
                  "6. 场景机位 shot_id 用 S1-A/S1-B…编号（每个场景从 S1 起）；applicable_to 填引用该机位的分镜号列表；")
           << QStringLiteral("7. 物品 screenplay_appearances 填该物品出现的剧本章节号列表；")
           << QStringLiteral(
                  "8. 人物 image_prompt、场景 prompt、物品 prompt 必须运用提示词撰写技巧，使用具体可观察特征；")
           << QStringLiteral("9. img_file_path、three_view_img_file_path 一律留空字符串。")
           << QStringLiteral("10. 如果某类没有变化，对应数组可以空，但键必须存在。");

    QStringList table;
    if (rows.is_array()) {
        for (const Json& row : rows) {
            if (!row.is_object())
                continue;
            // Each shot is reduced to one line with its longer cells cut to 120 or 60 characters,
            // which bounds the prompt's growth for a long table. The cut can fall inside a picture
            // path, which matters little because this text is for matching names.
            table << QStringLiteral("分镜%1(章节%2)：%3｜首帧:%4｜场景:%5｜人物:%6｜物品:%7")
                         .arg(_cell(row, QStringLiteral("分镜号")), _cell(row, QStringLiteral("对应剧本章节号")),
                              cp_slice(_cell(row, QStringLiteral("对应剧本原文")), 0, 120),
                              cp_slice(_cell(row, QStringLiteral("首帧图片提示词")), 0, 120),
                              cp_slice(_cell(row, QStringLiteral("引用场景参考图")), 0, 60),
                              cp_slice(_cell(row, QStringLiteral("图片引用人物参考图")), 0, 60),
                              cp_slice(_cell(row, QStringLiteral("图片引用物品参考图")), 0, 60));
        }
    }
    QString user;
    if (!is_blank(existing_summary))
        user +=
            QStringLiteral("【已有资料摘要（不要重复输出这些条目）】\n") + existing_summary + QStringLiteral("\n\n");
    user += QStringLiteral("【分镜表摘要】\n") + table.join(NL);
    // The screenplay is limited to its first 50000 characters here, so a resource that appears
    // later is visible to the model just through the shot lines.
    user += QStringLiteral("\n\n========== 【剧本全文】 ==========\n") + cp_slice(script_text, 0, 50000);
    return {system.join(NL), user};
}

RepairMerge merge_repaired_rows(const Json& rows, const Json& parsed)
{
    if (!rows.is_array())
        return {parsed, {}};
    if (!parsed.is_array())
        return {rows, {QStringLiteral("修复输出不是 JSON 数组，未采用，已保留原分镜表")}};
    // The length alone decides between a full table and a partial one. With 20 held rows, a reply
    // of 20 replaces them all without an id check, while a reply of 3 goes on to the matching
    // below.
    if (parsed.size() >= rows.size())
        return {parsed, {}};

    // A held row without an id enters the set as an empty string, but that never matches, because
    // reply items with an empty id are turned away before the lookup.
    QSet<QString> table_ids;
    for (const Json& row : rows) {
        if (row.is_object())
            table_ids.insert(row_id(row));
    }
    // The values point into the parsed reply, which must not change until the loop below has
    // copied the rows.
    QHash<QString, const Json*> replacements;  // of two reply rows with one id the later wins
    QStringList problems;
    int k = 0;
    for (const Json& item : parsed) {
        // Counted before the checks, so skipped items count too and the number in a message is the
        // item's position in the reply, starting at 1.
        ++k;
        if (!item.is_object()) {
            problems << QStringLiteral("修复输出的第%1项不是 JSON 对象，未采用").arg(k);
            continue;
        }
        const QString id = row_id(item);
        if (id.isEmpty()) {
            problems << QStringLiteral("修复输出的第%1个分镜缺少「分镜号」，未采用").arg(k);
        } else if (!table_ids.contains(id)) {
            problems << QStringLiteral("修复输出中的分镜号「%1」不在原分镜表中，未采用；如需增删分镜，请输出完整分镜表")
                            .arg(id);
        } else {
            replacements.insert(id, &item);
        }
    }
    // Working on a copy of the held table keeps its length and order. Rows not named in the reply
    // pass through unchanged, and held rows sharing one id would all receive the same replacement.
    Json merged = rows;
    for (Json& row : merged) {
        if (!row.is_object())
            continue;
        if (const auto it = replacements.constFind(row_id(row)); it != replacements.constEnd())
            row = **it;
    }
    return {std::move(merged), problems};
}

RepairMerge merge_repair_reply(const Json& rows, const QString& reply)
{
    Json parsed;
    try {
        parsed = extract_json(reply);
    } catch (const std::exception& e) {
        return {rows, {error_text(e)}};
    }
    // Just the reply is normalized, before it is merged, so rows already held are not altered by
    // this step.
    storyboard_table::normalize_rows_vocab(parsed);
    return merge_repaired_rows(rows, parsed);
}

}  // namespace cq::split_prompts
