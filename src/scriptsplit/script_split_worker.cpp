/*
 * Splits a screenplay into a storyboard table with the model, completes the resource files from
 * it, then exports the table as Excel and JSON. Run holds the steps; failures and cancelling both
 * unwind as exceptions to execute(), which returns an error object or no value, and run() turns
 * that into split_done. One Json table passes through all steps: repaired until it validates,
 * checked for references, stripped of unknown image paths, written. The resource files are written
 * before the exports, so a later failure or cancel leaves them changed, and files_written names
 * the files touched as the run goes on.
 */
#include "scriptsplit/script_split_worker.h"

#include "data/errors.h"
#include "data/excel_converter.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "data/text_codec.h"
#include "gateway/llm_api.h"
#include "gateway/script_splitter.h"
#include "scriptsplit/reference_relinking.h"
#include "scriptsplit/resource_completion.h"
#include "scriptsplit/split_prompts.h"
#include "scriptsplit/storyboard_excel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <iostream>

namespace cq {
namespace {

using split_prompts::Prompts;
using storyboard_table::NameSet;

// Errors listed by a failure after a parse failure and after a validation
// failure, and reference findings logged.
constexpr int PARSE_ERRORS_SHOWN = 30;
// Cuts only the list; the message still gives the full count.
constexpr int VALIDATION_ERRORS_SHOWN = 40;
// Limits the log alone: the result carries all findings in `ref_warnings`.
constexpr int REF_WARNINGS_LOGGED = 15;

// Unwinds a run whose cancel flag was found set.
struct Cancelled {};

// The static makes this happen once per process, however many workers are built. Queued delivery
// of split_done to another thread needs the type registered.
void register_json_metatype()
{
    static const int once = qRegisterMetaType<cq::Json>("cq::Json");
    Q_UNUSED(once);
}

// Rounded to whole seconds: 1499 ms gives 1 and 1500 ms gives 2.
QString seconds_since(const QElapsedTimer& timer)
{
    return QString::number(qRound64(static_cast<double>(timer.elapsed()) / 1000.0));
}

// Best effort: a blank path, an unreadable file or a missing list all give an empty set, so a bad
// resource file does not fail the run here.
NameSet names_of(const QString& path, const char* list_key, const char* name_key)
{
    NameSet names;
    if (trim_unicode(path).isEmpty())
        return names;
    try {
        const Json data = read_json_utf8(path);
        // Takes both a bare array of records and an object holding the array under `list_key`.
        const Json* list = data.is_array() ? &data : json_find(data, list_key);
        if (!list || !list->is_array())
            return names;
        for (const Json& record : *list) {
            const QString name = trim_unicode(json_str(record, name_key));
            if (!name.isEmpty())
                names.insert(name);
        }
    } catch (const std::exception&) {
        // An unreadable file names nothing.
    }
    return names;
}

// mid() stops at the end, so a list shorter than `count` comes back whole.
QStringList first(const QStringList& items, int count)
{
    return items.mid(0, count);
}

}  // namespace

// --- resource files and names ---------------------------------------------------------------------

ResourcePaths ensure_resource_files(const QString& script_path, const QString& scene_path,
                                    const QString& character_path, const QString& prop_path,
                                    const std::function<void(const QString&)>& log)
{
    // Default files are placed relative to the screenplay's own folder, not the working directory.
    const QDir folder(QFileInfo(normalize_path(script_path)).absolutePath());
    const auto ensure = [&](const QString& given, const QString& kind, const QString& relative) {
        // A given path is returned as it stands, neither normalised nor checked for existence.
        if (!trim_unicode(given).isEmpty())
            return given;
        const QString target = normalize_path(folder.filePath(relative));
        // Only a missing file is created, so one left by an earlier run is kept with its contents.
        if (!QFileInfo::exists(target)) {
            create_empty_json(kind, target);
            const QString line = QStringLiteral("已自动创建: %1").arg(target);
            if (log)
                log(line);
            else
                std::cout << line.toStdString() << std::endl;
        }
        return target;
    };
    ResourcePaths paths;
    paths.scene = ensure(scene_path, QStringLiteral("scene"), QStringLiteral("资料文件/场景资料/场景资源.json"));
    paths.character =
        ensure(character_path, QStringLiteral("character"), QStringLiteral("资料文件/人物资料/人物资源.json"));
    paths.prop = ensure(prop_path, QStringLiteral("prop"), QStringLiteral("资料文件/物品资料/物品资源.json"));
    return paths;
}

// Reads the files afresh on each call. split() relies on this to see the names that
// complete_resources has just added.
ResourceNames _load_resource_names(const Json& options)
{
    ResourceNames names;
    names.characters = names_of(json_str(options, "character_path"), "characters", "name");
    names.props = names_of(json_str(options, "prop_path"), "props", "prop_name");
    names.scenes = names_of(json_str(options, "scene_path"), "scenes", "scene_name");
    return names;
}

// A missing file, an unreadable one and a wrong encoding throw different types, each naming the
// path as the caller gave it. An empty file passes; split() refuses it.
QString read_screenplay(const QString& path)
{
    QFile file(normalize_path(path));
    if (!file.exists())
        throw FileNotFoundError(QStringLiteral("剧本文件不存在: %1").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw OsError(QStringLiteral("无法读取剧本文件: %1（%2）").arg(path, file.errorString()));
    const DecodeResult decoded = decode_utf8_strict(file.readAll());
    if (!decoded.text)
        throw ValueError(QStringLiteral("剧本文件不是 UTF-8 编码: %1（%2）").arg(path, decoded.error));
    return screenplay_lines(*decoded.text);
}

// --- the run --------------------------------------------------------------------------------------

// One run's steps over the worker's options; throws Cancelled when the flag
// is found set, and any other exception for a failure.
class ScriptSplitWorker::Run {
public:
    // Members are initialised in the order they are declared, so `o_` must stay declared ahead of
    // the fields read from it. It refers to the worker's options, so a Run must not outlive its
    // worker. The episode is 1 when none is given.
    explicit Run(ScriptSplitWorker& worker)
        : w_(worker), o_(worker.options_), episode_(json_int(o_, "episode", 1)),
          script_path_(json_str(o_, "script_path")), scene_path_(json_str(o_, "scene_path")),
          character_path_(json_str(o_, "character_path")), prop_path_(json_str(o_, "prop_path"))
    {}

    Json split();

private:
    void log(const QString& line) { emit w_.progress(line); }
    // Cancelled is not a std::exception, so the handlers for that type cannot mistake it for a
    // failure; it travels up to execute().
    void check_cancel() const
    {
        if (w_.cancelled_)
            throw Cancelled{};
    }
    // Every model call of a run goes through here, so none starts once the flag is set. A cancel
    // during a call takes effect at the next check.
    QString chat(const Prompts& prompts)
    {
        check_cancel();
        llm_api::ChatOptions options;
        options.timeout = SPLIT_CHAT_TIMEOUT;
        options.base_url = json_str(o_, "base_url");
        options.use_proxy = json_bool(o_, "use_proxy", true);
        return llm_api::chat_completion(json_str(o_, "provider"), json_str(o_, "api_key"), json_str(o_, "model"),
                                        prompts.system, prompts.user, options);
    }
    // Does not look at the disk: after a failed write the callers pass files that may have
    // changed. Blank paths are left out, and nothing is emitted if none remains.
    void report_written(const QStringList& paths)
    {
        QStringList present;
        for (const QString& p : paths) {
            if (!trim_unicode(p).isEmpty())
                present << normalize_path(p);
        }
        if (!present.isEmpty())
            emit w_.files_written(present);
    }
    // The reply is taken by value because each repair round replaces it.
    Json validated_table(const Prompts& split_prompts, QString reply);
    void complete_resources(const QString& script, const Json& table, const QString& summary,
                            const split_prompts::RuleTexts& rules);

    ScriptSplitWorker& w_;
    const Json& o_;
    const long long episode_;
    const QString script_path_;
    const QString scene_path_;
    const QString character_path_;
    const QString prop_path_;
};

// The order matters: the table must validate before resources are drawn from it, the resources
// must be merged before references are checked, and image paths must be cleaned before the export.
Json ScriptSplitWorker::Run::split()
{
    log(QStringLiteral("读取剧本与规则文件…"));
    const QString script = read_screenplay(script_path_);
    if (trim_unicode(script).isEmpty())
        throw ValueError(QStringLiteral("剧本文件为空"));
    const auto [rules, missing] = split_prompts::load_rule_texts();
    if (!missing.isEmpty())
        throw ValueError(QStringLiteral("知识库文件未就绪：\n") + missing.join(QLatin1Char('\n')) +
                         QStringLiteral("\n\n请前往「设置 → 知识库配置」完成配置。"));
    // Only for the log line; a blank rule text not listed as missing lowers the number but does
    // not stop the run.
    int loaded = 0;
    for (const QString& kind : split_prompts::SPLIT_RULE_KINDS()) {
        if (!trim_unicode(rules.value(kind)).isEmpty())
            ++loaded;
    }
    log(QStringLiteral("剧本 %1 字；知识库规则 %2 个已加载").arg(cp_len(script)).arg(loaded));

    // Describes the resource files before this run adds to them; the same text serves both the
    // split and the completion prompts.
    const QString summary = split_prompts::build_resource_summary(scene_path_, character_path_, prop_path_);
    const QString feedback = json_str(o_, "feedback");
    if (!trim_unicode(feedback).isEmpty())
        log(QStringLiteral("已带入上轮打分反馈（优点保持、问题修正）"));

    log(QStringLiteral("调用 %1/%2 拆分分镜（约1-3分钟）…").arg(json_str(o_, "provider"), json_str(o_, "model")));
    const Prompts prompts = split_prompts::build_split_prompts(script, episode_, summary, rules, feedback);
    QElapsedTimer timer;
    timer.start();
    const QString reply = chat(prompts);
    log(QStringLiteral("拆分完成，用时 %1 秒，开始校验…").arg(seconds_since(timer)));

    // Returns only a table without findings and throws otherwise, so the steps below can count on
    // valid rows.
    Json table = validated_table(prompts, reply);
    log(QStringLiteral("校验通过：共 %1 个分镜").arg(table.size()));

    complete_resources(script, table, summary, rules);

    // Must follow complete_resources, or resources added in this run would be reported as unknown
    // references.
    const ResourceNames names = _load_resource_names(o_);
    QStringList ref_warnings;
    for (const QString& finding :
         storyboard_table::validate_storyboard_rows(table, episode_, names.characters, names.props, names.scenes)) {
        // Picks the reference findings by a word in their text, so rewording the validator's
        // messages would silence these warnings. They are hints and do not stop the export.
        if (finding.contains(QStringLiteral("引用")))
            ref_warnings << finding;
    }
    if (!ref_warnings.isEmpty()) {
        log(QStringLiteral("引用核对 %1 条提示（不影响导出）：").arg(ref_warnings.size()));
        for (const QString& warning : first(ref_warnings, REF_WARNINGS_LOGGED))
            log(QStringLiteral("  ") + warning);
    }

    // Edits the table in place, so it has to come before the export for both files and the
    // returned rows to agree.
    const int dropped = reference_relinking::keep_known_reference_paths(
        table, reference_relinking::resource_image_paths(scene_path_, character_path_, prop_path_));
    if (dropped > 0)
        log(QStringLiteral("引用中有 %1 处图片路径不是资料文件里已有的图片，已去掉路径、只保留名称").arg(dropped));

    const auto out_log = [this](const QString& line) { log(line); };
    // Last chance to stop before the workbook is written.
    check_cancel();
    QString excel_path;
    try {
        // Yields the path really used, which may differ from the one asked for; later steps must
        // use this value and not the option.
        excel_path = storyboard_excel::save_with_auto_rename(
            [&table](const QString& path) { storyboard_excel::write_storyboard_excel(table, path); },
            normalize_path(json_str(o_, "excel_path")), out_log, QStringLiteral("分镜表 Excel"));
    } catch (...) {
        report_written({json_str(o_, "excel_path")});
        throw;
    }
    report_written({excel_path});
    log(QStringLiteral("分镜表 Excel 已导出: %1").arg(excel_path));

    // The shots are read back from the workbook just saved, not taken from `table`, so the JSON
    // holds what the workbook yields.
    const excel_converter::ConversionResult converted = excel_converter::convert_excel_to_json(excel_path);
    if (!converted.success)
        throw ValueError(QStringLiteral("分镜表转 JSON 失败: %1").arg(converted.message));
    // A cancel here leaves the workbook in place without its JSON; it has been reported already.
    check_cancel();
    QString json_path;
    try {
        json_path = storyboard_excel::save_with_auto_rename(
            [&converted](const QString& path) { excel_converter::save_json(path, converted.shots); },
            normalize_path(json_str(o_, "json_path")), out_log, QStringLiteral("分镜 JSON"));
    } catch (...) {
        report_written({json_str(o_, "json_path")});
        throw;
    }
    report_written({json_path});
    log(QStringLiteral("分镜 JSON 已导出: %1（%2）").arg(json_path, converted.message));

    return Json{{"script_path", ss(script_path_)},
                {"excel_path", ss(excel_path)},
                {"json_path", ss(json_path)},
                {"scene_path", ss(scene_path_)},
                {"character_path", ss(character_path_)},
                {"prop_path", ss(prop_path_)},
                {"shot_count", table.size()},
                {"ref_warnings", json_text_array(ref_warnings)},
                {"rows", table}};
}

// Checks the table up to SPLIT_MAX_REPAIRS + 1 times, with a repair request between checks. A
// limit of 2 would mean at most three checks and two requests.
Json ScriptSplitWorker::Run::validated_table(const Prompts& split_prompts, QString reply)
{
    Json table;  // null while no table is held
    QStringList errors;
    int repairs = 0;
    for (int attempt = 0; attempt <= SPLIT_MAX_REPAIRS; ++attempt) {
        QStringList problems;
        // With no table held, the whole reply is parsed as a new one, even in a repair round.
        // Otherwise the reply is merged into the table held.
        if (attempt == 0 || table.is_null()) {
            try {
                Json parsed = extract_json(reply);
                storyboard_table::normalize_rows_vocab(parsed);
                table = std::move(parsed);
            } catch (const std::exception& e) {
                table = Json();
                problems << error_text(e);
            }
        } else {
            // A repair reply that cannot be read keeps the table held so far.
            split_prompts::RepairMerge merged = split_prompts::merge_repair_reply(table, reply);
            table = std::move(merged.rows);
            problems = merged.problems;
        }
        // Run without resource names, since the files are not completed yet; references are
        // checked later in split().
        QStringList findings;
        if (!table.is_null())
            findings = storyboard_table::validate_storyboard_rows(table, episode_);
        // Only the findings decide. Problems from merging join the error list when the table
        // fails, but do not reject one that validates.
        if (!table.is_null() && findings.isEmpty())
            return table;
        errors = problems + findings;
        // No request follows the last check, as its reply would never be read.
        if (attempt == SPLIT_MAX_REPAIRS)
            break;

        ++repairs;
        log(QStringLiteral("发现 %1 处问题，自动请求大模型修复（第 %2 轮）…").arg(errors.size()).arg(repairs));
        // The model is shown the table as merged so far, or its own raw reply when there is no
        // table or an empty one.
        const QString reference = table.is_array() && !table.empty() ? qs(dump_line_form(table)) : reply;
        reply = chat(split_prompts::build_repair_prompts(split_prompts.system, reference, errors));
        log(QStringLiteral("修复输出已返回，重新校验…"));
    }
    // Tells a reply that never gave a table from a table that still breaks the rules.
    if (table.is_null())
        throw ValueError(QStringLiteral("分镜表解析失败（修复后仍失败）：\n") +
                         first(errors, PARSE_ERRORS_SHOWN).join(QLatin1Char('\n')));
    throw ValueError(
        QStringLiteral("分镜表校验未通过（共 %1 处，已自动修复 %2 轮）：\n").arg(errors.size()).arg(repairs) +
        first(errors, VALIDATION_ERRORS_SHOWN).join(QLatin1Char('\n')));
}

// Has the model describe what the storyboard needs and merges that into the three files. Any
// failure here ends the run before the export.
void ScriptSplitWorker::Run::complete_resources(const QString& script, const Json& table, const QString& summary,
                                                const split_prompts::RuleTexts& rules)
{
    log(QStringLiteral("分析剧本与分镜，补全资料文件（只写文字，不生成图片）…"));
    QElapsedTimer timer;
    timer.start();
    const QString reply = chat(split_prompts::build_resource_prompts(script, table, summary, rules));
    const Json data = extract_json(reply);
    if (!data.is_object())
        throw ValueError(QStringLiteral("资料补全输出不是 JSON 对象"));
    log(QStringLiteral("资料分析完成，用时 %1 秒").arg(seconds_since(timer)));

    // Takes {"add": {"props": [...]}} and plain {"props": [...]} alike. When `add` is an object,
    // anything beside it in the reply is ignored.
    const Json* add = json_find(data, "add");
    const Json& additions = add && add->is_object() ? *add : data;
    // Checked here because the merge below writes to the resource files.
    check_cancel();
    const QStringList resources = {scene_path_, character_path_, prop_path_};
    std::pair<resource_completion::MergeCounts, QStringList> merged;
    try {
        merged = resource_completion::merge_resources(scene_path_, character_path_, prop_path_, additions,
                                                      resource_completion::build_ref_map(table));
    } catch (...) {
        // Files handled before the failing one are written already.
        report_written(resources);
        throw;
    }
    report_written(resources);
    for (const QString& message : merged.second)
        log(message);
}

// --- the worker -----------------------------------------------------------------------------------

ScriptSplitWorker::ScriptSplitWorker(Json options, QObject* parent) : QThread(parent), options_(std::move(options))
{
    register_json_metatype();
}

// No value means cancelled, an object with `error` means failed, any other object is the result.
// Exceptions not derived from std::exception pass through to run().
std::optional<Json> ScriptSplitWorker::execute()
{
    try {
        Run run(*this);
        return run.split();
    } catch (const Cancelled&) {
        return std::nullopt;
    } catch (const std::exception& e) {
        QString text = error_text(e);
        // Keeps a failure without a message from reaching the user as an empty text.
        if (trim_unicode(text).isEmpty())
            text = QStringLiteral("未知错误");
        return Json{{"error", ss(text)}};
    }
}

void ScriptSplitWorker::run()
{
    std::optional<Json> outcome;
    try {
        outcome = execute();
    } catch (...) {
        outcome = Json{{"error", "未知错误"}};
    }
    // The flag is tested again because a cancel after the last check lets the run finish; its
    // files stay, but no signal is sent.
    if (!outcome || cancelled_)
        return;
    // Success is judged by the absence of this key, so the result built in split() must never
    // contain `error`.
    const bool ok = !outcome->contains("error");
    emit split_done(ok, *outcome);
}

}  // namespace cq
