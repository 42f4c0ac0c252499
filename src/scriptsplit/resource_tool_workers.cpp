/*
 * Runs two analyses on worker threads: one asks the model for a patch to the resource files, the
 * other for new texts for chosen entries. ResourceToolWorker::run() wraps the virtual analyse(),
 * which goes straight from reading inputs through prompts and one model call to checking the
 * reply. Steps fail by throwing, so neither analyse() handles errors itself; run() turns the
 * exception into an `error` object. The cancel flag is polled between steps, and analyse() returns
 * an empty Json only once that flag is set, which is why run() can drop it unseen.
 */
#include "scriptsplit/resource_tool_workers.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/knowledge_base.h"
#include "data/text_codec.h"
#include "gateway/llm_api.h"
#include "gateway/script_splitter.h"
#include "scriptsplit/resource_patch.h"
#include "scriptsplit/resource_reanalysis.h"
#include "scriptsplit/split_prompts.h"
#include "scriptsplit/storyboard_excel.h"

#include <chrono>

namespace cq {
namespace {

const double LLM_TIMEOUT_SECONDS = 600;

QString opt(const Json& options, const char* key)
{
    return json_str(options, key);
}

// Refuses a reply whose JSON is not an object, such as [1, 2], before the checkers see it.
Json reply_object(const QString& reply)
{
    Json value = extract_json(reply);
    if (!value.is_object())
        throw Error(QStringLiteral("大模型输出不是 JSON 对象"));
    return value;
}

// Whole seconds, cut rather than rounded: 61.9 s gives 61.
long long seconds_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::seconds>(now() - start).count();
}

// Exact match on `status`: for entries marked new, existing, new, counting "new" gives 2.
int count_status(const Json& entries, const char* status)
{
    int n = 0;
    for (const Json& e : entries) {
        if (json_str(e, "status") == QLatin1String(status))
            ++n;
    }
    return n;
}

}  // namespace

// Both ways to fail, reading and decoding, leave as Error with a text fit to show. An empty file
// is no failure here; the callers test for that after trimming.
QString read_script_text(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("剧本文件读取失败：%1").arg(error_text(e)));
    }
    // A file in another encoding stops the run with the decoder's reason instead of reaching the
    // model garbled.
    const DecodeResult decoded = decode_utf8_strict(bytes);
    if (!decoded.text)
        throw Error(QStringLiteral("剧本文件不是 UTF-8 编码：%1（%2）").arg(path, decoded.error));
    return screenplay_lines(*decoded.text);
}

// --- shared -----------------------------------------------------------------------------------

ResourceToolWorker::ResourceToolWorker(const Json& options, QObject* parent) : QThread(parent), options_(options)
{
    // The result is emitted from the worker thread, so a receiver in the GUI thread gets it
    // through a queued connection, which needs the type registered under the name the signal uses.
    qRegisterMetaType<Json>("cq::Json");
}

// No exception may leave a QThread's run(), as that would end the program; hence the second,
// catch-all handler after the one for std::exception.
void ResourceToolWorker::run()
{
    Json result;
    bool ok = false;
    try {
        result = analyse();
        // Reached only when analyse() returned, so a throw leaves `ok` false.
        ok = true;
    } catch (const std::exception& e) {
        result = Json{{"error", ss(error_text(e))}};
    } catch (...) {
        result = Json{{"error", "未知错误"}};
    }
    // Tested after the handlers, so that an error raised after cancelling is dropped as well as an
    // empty result.
    if (cancelled())
        return;  // nobody waits for it any more
    emit analysis_done(ok, result);
}

// Blocks the worker thread until the reply is there or the call fails. It does not look at the
// cancel flag, so callers test it afterwards.
QString ResourceToolWorker::call_llm(const QString& system_prompt, const QString& user_prompt)
{
    llm_api::ChatOptions chat;
    chat.timeout = LLM_TIMEOUT_SECONDS;
    chat.base_url = opt(options_, "base_url");
    // The proxy is used unless the options say otherwise.
    chat.use_proxy = json_bool(options_, "use_proxy", true);
    return llm_api::chat_completion(opt(options_, "provider"), opt(options_, "api_key"), opt(options_, "model"),
                                    system_prompt, user_prompt, chat);
}

// All or nothing: one missing kind fails the run even if the others loaded, and the message lists
// every missing one on its own line.
QHash<QString, QString> ResourceToolWorker::load_rules(const QStringList& kinds)
{
    const auto [texts, missing] = load_knowledge_texts(kinds);
    if (!missing.isEmpty())
        throw Error(QStringLiteral("知识库文件未就绪：\n") + missing.join(QLatin1Char('\n')) +
                    QStringLiteral("\n\n请前往「设置 → 知识库配置」完成配置。"));
    return texts;
}

// --- organisation ---------------------------------------------------------------------------

ResourceFillWorker::ResourceFillWorker(const Json& options, QObject* parent) : ResourceToolWorker(options, parent) {}

// Only proposes changes and applies none. The local reads come first, so that an empty screenplay
// or a missing rule file fails before the long model call.
Json ResourceFillWorker::analyse()
{
    const QString scene_path = opt(options_, "scene_path");
    const QString character_path = opt(options_, "character_path");
    const QString prop_path = opt(options_, "prop_path");

    emit progress(QStringLiteral("读取剧本…"));
    const QString script = read_script_text(opt(options_, "script_path"));
    // Trimmed first, so a file holding nothing but blanks counts as empty.
    if (trim_unicode(script).isEmpty())
        throw Error(QStringLiteral("剧本文件为空"));
    if (cancelled())
        return Json();

    const QString storyboard = opt(options_, "storyboard_path");
    emit progress(QStringLiteral("读取分镜表: %1").arg(storyboard));
    const Json rows = storyboard_excel::load_storyboard_rows(storyboard);
    emit progress(QStringLiteral("分镜共 %1 行").arg(rows.size()));

    const split_prompts::RuleTexts rules =
        load_rules({QStringLiteral("resource_extract_rules"), QStringLiteral("prompt_rules_character_scene_prop"),
                    QStringLiteral("prompt_rules_image"), QStringLiteral("prompt_rules_video")});
    const QString summary = split_prompts::build_resource_summary(scene_path, character_path, prop_path);
    if (cancelled())
        return Json();

    emit progress(
        QStringLiteral("调用 %1/%2 自动梳理资源（约1-3分钟）…").arg(opt(options_, "provider"), opt(options_, "model")));
    // Started before the prompts are built, so the time shown covers that as well as the call.
    const auto started = now();
    const split_prompts::Prompts prompts = split_prompts::build_resource_prompts(script, rows, summary, rules);
    const Json patch = reply_object(call_llm(prompts.system, prompts.user));
    if (cancelled())
        return Json();
    emit progress(QStringLiteral("分析完成，用时 %1 秒，开始检查…").arg(seconds_since(started)));

    // Not const, so that it can be moved into the result. The three references below may point
    // into it and must not be used after that move.
    Json report = resource_patch::check_resource_patch(patch, scene_path, character_path, prop_path, rows, script);
    const Json& add = json_object(report, "add");
    const Json& remove = json_object(report, "remove");
    const Json& update = json_object(report, "update");
    int adds = 0;
    int removals = 0;
    int updates = 0;
    // Each section has its own status for an entry that can be applied; entries with another
    // status stay out of the totals.
    for (const char* kind : {"characters", "scenes", "props"}) {
        adds += count_status(json_array(add, kind), "new");
        removals += count_status(json_array(remove, kind), "removable");
        updates += count_status(json_array(update, kind), "updatable");
    }
    // New setups of a scene already on file count one by one, while a new scene counts once with
    // all its setups. One new scene with three setups plus an existing scene with two new ones
    // adds 1 + 2 = 3.
    for (const Json& scene : json_array(add, "scenes")) {
        if (json_str(scene, "status") == QLatin1String("existing"))
            adds += count_status(json_array(scene, "setups"), "new");
    }
    emit progress(QStringLiteral("检查完成：可新增 %1 项、可删除 %2 项、可更新 %3 项（在预览中勾选后确认应用）")
                      .arg(adds)
                      .arg(removals)
                      .arg(updates));
    return Json{{"patch", patch}, {"report", std::move(report)}, {"rows", rows}};
}

// --- reanalysis -----------------------------------------------------------------------------

ResourceReanalyzeWorker::ResourceReanalyzeWorker(const Json& options, QObject* parent)
    : ResourceToolWorker(options, parent)
{}

// Gathers a context for each chosen entry and sends them all in a single call. A chosen name
// without a record is reported and skipped; the run fails only if none is left.
Json ResourceReanalyzeWorker::analyse()
{
    const QString scene_path = opt(options_, "scene_path");
    const QString character_path = opt(options_, "character_path");
    const QString prop_path = opt(options_, "prop_path");
    const Json& selection = json_object(options_, "selection");

    emit progress(QStringLiteral("读取剧本与分镜表…"));
    const QString script = read_script_text(opt(options_, "script_path"));
    if (trim_unicode(script).isEmpty())
        throw Error(QStringLiteral("剧本文件为空"));
    const Json rows = storyboard_excel::load_storyboard_rows(opt(options_, "storyboard_path"));
    const split_prompts::RuleTexts rules =
        load_rules({QStringLiteral("prompt_rules_character_scene_prop"), QStringLiteral("prompt_rules_image"),
                    QStringLiteral("prompt_rules_video")});
    if (cancelled())
        return Json();

    // The maps are looked up by normalised name, so each lookup below must pass its name through
    // _norm_res_name first.
    const resource_patch::ResourceMaps maps =
        resource_patch::_load_resource_maps(scene_path, character_path, prop_path);
    // All three lists exist from the start, so a kind with nothing chosen is an empty array rather
    // than a missing key.
    Json context{{"characters", Json::array()}, {"props", Json::array()}, {"scenes", Json::array()}};
    int items = 0;
    // Searches the screenplay and rows by the record's own name, since the chosen name may equal
    // it only after normalising.
    const auto add_item = [&](const char* kind, const Json& record, const QString& own_name, const QString& note) {
        const resource_reanalysis::ItemContext found = resource_reanalysis::gather_item_context(own_name, script, rows);
        context[kind].push_back(Json{{"record", record},
                                     {"script_excerpt", ss(found.script_excerpt)},
                                     {"shot_excerpt", ss(found.shot_excerpt)},
                                     {"note", ss(note)}});
        ++items;
    };
    for (const Json& name : json_array(selection, "characters")) {
        const auto record = maps.characters.constFind(resource_patch::_norm_res_name(name));
        if (record == maps.characters.constEnd()) {
            emit progress(QStringLiteral("跳过：人物「%1」在资料文件中不存在").arg(value_str(name)));
            continue;
        }
        // The kinds keep their names under different keys: `name`, `prop_name` and `scene_name`.
        add_item("characters", *record, json_str(*record, "name"),
                 QStringLiteral("重写 image_prompt/background/personality/voice_characteristics"));
    }
    for (const Json& name : json_array(selection, "props")) {
        const auto record = maps.props.constFind(resource_patch::_norm_res_name(name));
        if (record == maps.props.constEnd()) {
            emit progress(QStringLiteral("跳过：物品「%1」在资料文件中不存在").arg(value_str(name)));
            continue;
        }
        add_item("props", *record, json_str(*record, "prop_name"), QStringLiteral("重写 usage/design/color/prompt"));
    }
    for (const Json& chosen : json_array(selection, "scenes")) {
        const QString name = json_str(chosen, "scene_name");
        const auto record = maps.scenes.constFind(resource_patch::_norm_res_name(name));
        if (record == maps.scenes.constEnd()) {
            emit progress(QStringLiteral("跳过：场景「%1」在资料文件中不存在").arg(name));
            continue;
        }
        const Json* ids = json_find(chosen, "shot_ids");
        QString note;
        // A missing, null or non-array shot_ids means the whole scene. An array limits the rewrite
        // to its ids, so 2 and 5 are listed in the note as 2,5.
        if (!ids || !ids->is_array()) {
            note = QStringLiteral("重写场景级 era/design_style/color_palette 及全部机位的 prompt 等描述字段");
        } else {
            QStringList listed;
            for (const Json& id : *ids)
                listed << value_str(id);
            note = QStringLiteral("只重写机位 %1 的 prompt 等描述字段；场景级字段与其余机位原样保留")
                       .arg(listed.join(QLatin1Char(',')));
        }
        add_item("scenes", *record, json_str(*record, "scene_name"), note);
    }
    // Stops before the model is called with nothing to work on.
    if (items == 0)
        throw Error(QStringLiteral("没有可重新分析的有效条目"));

    emit progress(QStringLiteral("共 %1 个条目待重新分析，调用 %2/%3（约1-2分钟）…")
                      .arg(items)
                      .arg(opt(options_, "provider"), opt(options_, "model")));
    const auto started = now();
    const split_prompts::Prompts prompts = resource_reanalysis::build_reanalyze_prompts(context, rules);
    const Json updates = reply_object(call_llm(prompts.system, prompts.user));
    if (cancelled())
        return Json();
    emit progress(QStringLiteral("分析完成，用时 %1 秒，开始检查…").arg(seconds_since(started)));

    Json report = resource_reanalysis::check_reanalysis_results(updates, scene_path, character_path, prop_path);
    // Comes before the count, so that the total reflects the report as it stands after this step.
    resource_reanalysis::mark_unasked(report, selection);
    int updatable = 0;
    // The status counted here is "update", not the "updatable" of the organisation report.
    for (const char* kind : {"characters", "props", "scenes"})
        updatable += count_status(json_array(report, kind), "update");
    emit progress(QStringLiteral("检查完成：%1 个条目可更新（在预览中勾选后确认）").arg(updatable));
    return Json{
        {"updates", updates}, {"report", std::move(report)}, {"items_context", context}, {"selection", selection}};
}

}  // namespace cq
