/*
 * Turns LLM calls into JSON lines on disk, recovers them from the file's end and formats them for
 * display, and also builds the optimiser's user message and model choices. A record starts in
 * new_log_entry, gains its outcome in finish_log_entry and is appended by write_optimize_log.
 * Reading makes two passes over one size taken at the start: LinesFromEnd hands out lines
 * backwards until enough entries parse, then a forward pass counts what is left. The JournalRead
 * that results is also the token clear_optimize_log_as_read compares with the file before deleting
 * it. The functions share no state in memory, only the journal file.
 */
#include "assistants/prompt_optimizer.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_text.h"
#include "data/secret_mask.h"
#include "data/text_codec.h"
#include "gateway/image_generation_api.h"
#include "gateway/llm_api.h"
#include "gateway/model_price_cache.h"
#include "gateway/video_generation_api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace cq::prompt_optimizer {
namespace {

const char* const LOG_FILE_NAME = "prompt_optimize_log.jsonl";
const char* const PROVIDER = "mintway";

// The text of a key, "" when it is missing.
QString field(const Json& entry, const char* key)
{
    const Json* v = json_find(entry, key);
    return v ? value_str(*v) : QString();
}

// Only a real JSON true counts: a missing key, a number or the text "true" all read as a failure,
// which the row and detail texts then show.
bool succeeded(const Json& entry)
{
    const Json* v = json_find(entry, "success");
    return v && v->is_boolean() && v->get<bool>();
}

bool is_translation(const Json& entry)
{
    return field(entry, "target_type") == QLatin1String("translate");
}

}  // namespace

QString _get_log_file()
{
    return QDir(logs_dir()).filePath(QString::fromLatin1(LOG_FILE_NAME));
}

// Works on plain text rather than a URL parser, so an address without a scheme is handled too. For
// "u:p@h/v1", start is 0, end is 5 and the "@" is at 3, so the first four characters go and "h/v1"
// is left.
QString journal_base_url(const QString& stored_base_url)
{
    QString text = trim_unicode(stored_base_url);
    if (text.isEmpty())
        text = llm_api::get_provider_config(QString::fromLatin1(PROVIDER)).base_url;
    // This cut comes before the search for the authority: in an address without a path, an "@"
    // inside the query would otherwise be taken for the end of the user part.
    for (const QChar end : {QLatin1Char('#'), QLatin1Char('?')}) {
        const int cut = text.indexOf(end);
        if (cut >= 0)
            text.truncate(cut);
    }
    // The authority runs from "//" to the next "/"; its user part ends at the last "@".
    const int scheme_end = text.indexOf(QStringLiteral("//"));
    const int start = scheme_end < 0 ? 0 : scheme_end + 2;
    int end = text.indexOf(QLatin1Char('/'), start);
    if (end < 0)
        end = text.size();
    // The test of end against start matters because lastIndexOf takes a start position of -1 as
    // the last character: for a text beginning with "/" it would search the whole text instead of
    // the empty authority.
    const int at = end > start ? text.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at >= start)
        text.remove(start, at + 1 - start);
    return text;
}

Json new_log_entry(const LogCall& call, std::chrono::system_clock::time_point started)
{
    const llm_api::ProviderConfig& provider = llm_api::get_provider_config(QString::fromLatin1(PROVIDER));
    // Anything but an object becomes an empty object, so the stored gen_context has one shape
    // whatever the caller passed.
    Json context = call.gen_context.is_object() ? call.gen_context : Json::object();
    return Json{{"time", ss(format_time(started, "%Y-%m-%d %H:%M:%S"))},
                {"provider", PROVIDER},
                {"provider_name", ss(provider.name)},
                {"model", ss(call.model)},
                {"base_url", ss(journal_base_url(call.base_url))},
                {"target_type", ss(call.target_type)},
                {"target_desc", ss(call.target_desc)},
                {"gen_context", std::move(context)},
                {"system_prompt", ss(call.system_prompt)},
                {"user_prompt", ss(call.user_prompt)},
                {"image_paths", json_text_array(call.image_paths)}};
}

void finish_log_entry(Json& entry, double elapsed_seconds, bool success, const QString& text)
{
    // Rounds to tenths by way of whole numbers: 3.27 becomes 32.7, then 33, then 3.3. With 0.0 as
    // the first argument of max, a negative time and a NaN both give 0.
    entry["elapsed_sec"] = std::round(std::max(0.0, elapsed_seconds) * 10.0) / 10.0;
    entry["success"] = success;
    // Exactly one of the two keys is added. The error text passes through redact_text first, while
    // the result is stored as given.
    if (success)
        entry["result"] = ss(text);
    else
        entry["error"] = ss(redact_text(text));
}

void write_optimize_log(const Json& record)
{
    try {
        const QString path = _get_log_file();
        // The whole line is built before the file is opened for writing, so a record that cannot
        // be dumped throws here and leaves the journal as it was.
        std::string line = dump_line_form(record) + "\n";
        {
            // A crash in the middle of an append leaves a line without its
            // end; glued onto it, this entry would be lost with it.
            QFile last(path);
            const qint64 size = last.size();
            // Starting from a line feed means that an empty, missing or unreadable file adds
            // nothing; only a last byte really read and found different puts a line feed in front.
            // A file ending in a half-written record thus keeps that half as a damaged line of its
            // own.
            char c = '\n';
            if (size > 0 && last.open(QIODevice::ReadOnly) && last.seek(size - 1) && last.getChar(&c) && c != '\n')
                line.insert(0, 1, '\n');
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write(line.data(), static_cast<qint64>(line.size()));
    } catch (...) {
        // The call's result is shown all the same; only this entry is lost.
    }
}

namespace {

// A fixed ASCII set, tested byte by byte so that counting needs no decoding. Bytes of multi-byte
// UTF-8 characters never match it, so a line holding only Unicode spaces still counts as a line,
// though parse_entry finds no entry in it.
bool blank_byte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool has_content(const char* data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        if (!blank_byte(data[i]))
            return true;
    }
    return false;
}

// The entry a line holds, if it is one JSON object in UTF-8.
std::optional<Json> parse_entry(const QByteArray& line)
{
    // Decoding comes first and is strict: a line with broken UTF-8 is dropped whole rather than
    // parsed with replaced characters.
    const DecodeResult decoded = decode_utf8_strict(line);
    if (!decoded.text)
        return std::nullopt;
    const QString text = trim_unicode(*decoded.text);
    if (text.isEmpty())
        return std::nullopt;
    try {
        Json value = parse_json_text(ss(text));
        if (value.is_object())
            return value;
    } catch (const std::exception&) {
        // A line cut short by a crash, or foreign text.
    }
    return std::nullopt;
}

// The lines of a file from its end, one chunk in memory at a time.
class LinesFromEnd {
public:
    // Starting at the given size, not at the file's current end, keeps bytes appended during the
    // read out of sight. The file must already be open, and both it and `limits` are held by
    // reference, so they must outlive this object. The chunk size must be above zero, or pos_
    // would never move.
    LinesFromEnd(QFile& file, qint64 size, const JournalReadLimits& limits) : file_(file), pos_(size), limits_(limits)
    {}

    // The next line toward the start (without its line feed) and where it
    // begins; false at the start of the file or on a read error. `overlong`
    // tells a line longer than the limit, whose bytes are not kept.
    bool next(QByteArray& line, bool& overlong, qint64& begins)
    {
        parts_.clear();
        held_ = 0;
        overlong_ = false;
        // Each round uses up what is left of the chunk, then loads the one before it. With
        // "a\nbc\n" and chunks of 2 bytes, the first call finds the empty text after the last line
        // feed (begins 5), the second joins "c" and "b" from two chunks (begins 2), the third
        // gives "a" (begins 0) and the fourth returns false.
        for (;;) {
            if (at_ > 0) {
                const int feed = chunk_.lastIndexOf('\n', at_ - 1);
                if (feed >= 0) {
                    take(feed + 1, at_);
                    // The line feed itself now lies outside the unread bytes, so the next search
                    // starts before it and cannot find it again.
                    at_ = feed;
                    begins = chunk_start_ + feed + 1;
                    return finish(line, overlong);
                }
                // No line feed is left here, so these bytes are the later part of a line that
                // begins in an earlier chunk; they are kept while that one is loaded.
                take(0, at_);
                at_ = 0;
            }
            if (pos_ == 0) {
                // The first line has no line feed before it to announce it, so it is handed out
                // once when the bytes run out, even if empty; done_ then ends the next call.
                if (done_)
                    return false;
                done_ = true;  // the first line of the file
                begins = 0;
                return finish(line, overlong);
            }
            const qint64 n = std::min(limits_.chunk, pos_);
            pos_ -= n;
            if (!file_.seek(pos_)) {
                failed_ = true;
                return false;
            }
            chunk_ = file_.read(n);
            // A short read counts as a failure, since going on would join pieces of lines that do
            // not touch in the file.
            if (chunk_.size() != n) {
                failed_ = true;
                return false;
            }
            chunk_start_ = pos_;
            at_ = chunk_.size();
        }
    }

    bool failed() const { return failed_; }

private:
    void take(int from, int to)
    {
        if (to <= from || overlong_)
            return;
        // Checked before the piece is added, so a line of exactly max_line bytes is still kept.
        // Past that, the pieces are freed and later ones ignored, but next() goes on searching for
        // the line's start so that the line before it is still found.
        if (held_ + (to - from) > limits_.max_line) {
            overlong_ = true;
            parts_.clear();
            return;
        }
        // mid() copies the bytes, so the piece survives the replacement of chunk_ by the next
        // read.
        parts_.push_back(chunk_.mid(from, to - from));
        held_ += to - from;
    }

    bool finish(QByteArray& line, bool& overlong)
    {
        overlong = overlong_;
        line.clear();
        line.reserve(static_cast<int>(held_));
        // The pieces were gathered from the line's end to its start, so they are joined in
        // reverse.
        for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
            line.append(*it);
        return true;
    }

    QFile& file_;
    // File offset of the earliest byte loaded so far; everything before it is still to be read.
    qint64 pos_;
    const JournalReadLimits& limits_;
    QByteArray chunk_;
    qint64 chunk_start_ = 0;
    int at_ = 0;  // the bytes of chunk_ not yet given out
    std::vector<QByteArray> parts_;
    qint64 held_ = 0;
    bool overlong_ = false;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace

JournalRead read_journal_file(const QString& path, int limit, const std::atomic<bool>* stop,
                              const JournalReadLimits& limits)
{
    JournalRead read;
    const auto stopped = [stop] { return stop && stop->load(); };
    // Drops the entries gathered so far, so a failed or cancelled read never shows a partial list.
    // `exists`, `size` and `lines` keep the values they had reached.
    const auto fail = [&read](const QString& reason) {
        read.entries = Json::array();
        read.error = reason;
        return read;
    };
    try {
        QFile file(path);
        // A missing file is not an error: the result has exists false, no entries and an empty
        // error.
        if (!file.exists())
            return read;
        read.exists = true;
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.errorString());
        read.size = file.size();

        // The newest entries, going back line by line from the end.
        std::vector<Json> found;
        const size_t wanted = limit > 0 ? static_cast<size_t>(limit) : 0;
        qint64 rest = read.size;  // the bytes before the lines read so far
        if (wanted > 0) {
            LinesFromEnd lines(file, read.size, limits);
            QByteArray line;
            bool overlong = false;
            qint64 begins = 0;
            while (found.size() < wanted && lines.next(line, overlong, begins)) {
                if (stopped())
                    return fail(QStringLiteral("已取消"));
                // Moved for blank and damaged lines too, so the counting pass below stops exactly
                // before the lines already handled here and counts none of them twice.
                rest = begins;
                if (!overlong && !has_content(line.constData(), line.size()))
                    continue;
                // Counted before parsing, so a damaged line is part of the total even though it
                // yields no entry and does not use up the limit.
                ++read.lines;
                if (overlong)
                    continue;
                if (std::optional<Json> entry = parse_entry(line))
                    found.push_back(std::move(*entry));
            }
            // next() returns false both at the start of the file and on an error; only this check
            // tells a complete pass from a broken one.
            if (lines.failed())
                return fail(file.errorString());
        }

        // The older lines are only counted, a chunk at a time.
        if (rest > 0) {
            if (!file.seek(0))
                return fail(file.errorString());
            // Kept across chunks, so a line split between two reads is counted once. The six bytes
            // "x\n \ny\n" give 2, as the middle line holds only a space.
            bool content = false;
            for (qint64 at = 0; at < rest;) {
                if (stopped())
                    return fail(QStringLiteral("已取消"));
                const QByteArray chunk = file.read(std::min(limits.chunk, rest - at));
                if (chunk.isEmpty())
                    return fail(file.errorString());
                for (const char c : chunk) {
                    if (c == '\n') {
                        read.lines += content ? 1 : 0;
                        content = false;
                    } else if (!blank_byte(c)) {
                        content = true;
                    }
                }
                at += chunk.size();
            }
            // `rest` ends where a line begins, so its last byte is a line feed.
        }
        for (Json& entry : found)
            read.entries.push_back(std::move(entry));
    } catch (const std::exception& e) {
        return fail(error_text(e));
    }
    return read;
}

Json read_optimize_logs(int limit)
{
    return read_journal_file(_get_log_file(), limit).entries;
}

std::pair<bool, QString> clear_optimize_log()
{
    QFile file(_get_log_file());
    if (!file.exists())
        return {true, QString()};
    if (!file.remove())
        return {false, file.errorString()};
    return {true, QString()};
}

// The order of the checks matters: a file already gone is a success whatever `shown` says, and a
// failed read is refused before its size is compared. The size can stand for the content because
// write_optimize_log only appends: read at 1200 bytes and now 1450, the file is kept.
std::pair<bool, QString> clear_optimize_log_as_read(const JournalRead& shown)
{
    const QFileInfo now(_get_log_file());
    if (!now.exists())
        return {true, QString()};
    if (!shown.error.isEmpty())
        return {false, QStringLiteral("日志文件无法读取（%1），为免删去没有看到的记录，没有清空。").arg(shown.error)};
    if (!shown.exists || now.size() != shown.size)
        return {false, QStringLiteral("日志在读取之后又有了新的记录，没有清空。列表已重新读取，请看过后再清空。")};
    return clear_optimize_log();
}

// Every other value, a missing type included, is labelled as a picture.
QString log_type_label(const Json& entry)
{
    const QString type = field(entry, "target_type");
    if (type == QLatin1String("video"))
        return QStringLiteral("视频");
    if (type == QLatin1String("translate"))
        return QStringLiteral("台词翻译");
    return QStringLiteral("图片");
}

QString log_row_text(const Json& entry)
{
    const bool ok = succeeded(entry);
    // All the values go into one arg() call, which replaces the markers in a single pass; chained
    // calls would also replace a "%1" that happens to stand in a model name.
    return QStringLiteral("%1 | %2 %3 | %4 | %5")
        .arg(field(entry, "time"), field(entry, "provider_name"), field(entry, "model"), log_type_label(entry),
             ok ? QStringLiteral("成功") : QStringLiteral("失败"));
}

// Builds the text as a list of lines, with empty strings as the gaps between sections. Missing
// keys give empty text rather than an error, so incomplete entries can still be shown.
QString log_detail_text(const Json& entry)
{
    const bool translation = is_translation(entry);
    const Json* elapsed = json_find(entry, "elapsed_sec");
    QStringList lines;
    lines << QStringLiteral("时间: ") + field(entry, "time")
          << QStringLiteral("大模型: %1（%2）").arg(field(entry, "provider_name"), field(entry, "model"))
          << QStringLiteral("接口地址: ") + field(entry, "base_url")
          << QStringLiteral("类型: %1    目标: %2    耗时: %3s")
                 .arg(log_type_label(entry), field(entry, "target_desc"),
                      elapsed && !elapsed->is_null() ? value_str(*elapsed) : QStringLiteral("?"))
          << QString();

    const QString heading = translation ? QStringLiteral("【台词上下文】") : QStringLiteral("【生成上下文】");
    QStringList context;
    const Json& given = json_object(entry, "gen_context");
    for (auto it = given.begin(); it != given.end(); ++it) {
        const QString value = value_str(it.value());
        // Context values that are empty as text are left out; if none remains, the heading alone
        // says so.
        if (!value.isEmpty())
            context << QStringLiteral("  %1: %2").arg(qs(it.key()), value);
    }
    if (context.isEmpty())
        lines << heading + QStringLiteral("（无）");
    else
        lines << heading << context;

    if (!translation) {
        const Json& paths = json_array(entry, "image_paths");
        lines << QString() << QStringLiteral("【参考图片】(%1 张)").arg(paths.size());
        for (const Json& path : paths)
            lines << value_str(path);
    }
    lines << QString() << QStringLiteral("【系统提示词】") << field(entry, "system_prompt");
    lines << QString() << QStringLiteral("【用户提示词】") << field(entry, "user_prompt");

    lines << QString();
    if (succeeded(entry))
        lines << (translation ? QStringLiteral("【翻译结果】") : QStringLiteral("【优化结果】"));
    else
        lines << QStringLiteral("【错误信息】");
    const QString result = field(entry, "result");
    // The choice follows the text, not `success`: a failed entry from finish_log_entry has no
    // result, so its error is shown under the error heading.
    lines << (result.isEmpty() ? field(entry, "error") : result);
    return lines.join(QLatin1Char('\n'));
}

const QStringList& USAGE_PRESETS()
{
    // Allocated once and never deleted, so the reference stays valid even while other static
    // objects are destroyed at exit.
    static const auto* presets =
        new QStringList{QStringLiteral("AI漫剧"), QStringLiteral("海报"),     QStringLiteral("电商主图"),
                        QStringLiteral("概念图"), QStringLiteral("广告短片"), QStringLiteral("叙事镜头")};
    return *presets;
}

// Only the label is passed through the price formatting; the value stays the plain model id, so a
// choice can be matched whatever its price text says.
std::vector<ModelOption> _get_connected_gen_models(const QString& target_type,
                                                   const std::optional<std::vector<ModelOption>>& image_models)
{
    std::vector<ModelOption> out;
    if (target_type == QLatin1String("video")) {
        const QString category = QStringLiteral("video");
        for (const ModelOption& m : video_generation_api::get_video_models())
            out.push_back({model_price_cache::format_model_label(m.label, m.value, category), m.value});
        for (const QString& extra : {QStringLiteral("Velloran r2v 720p"), QStringLiteral("Velloran edit 720p")})
            out.push_back({model_price_cache::format_model_label(extra, extra, category), extra});
        return out;
    }
    // A list that is given but empty is used as it is and yields no options; the cache is asked
    // only when no list was given.
    const std::vector<ModelOption> models =
        image_models ? *image_models : image_generation_api::get_cached_image_models();
    for (const ModelOption& m : models)
        out.push_back({model_price_cache::format_model_label(m.label, m.value, QStringLiteral("image")), m.value});
    return out;
}

QString build_optimize_user_message(const QString& source_prompt, const QString& previous_result,
                                    const QString& improve)
{
    // Trimming decides which blocks appear, so a wish of spaces counts as none. With a previous
    // result and such a wish, the message has three blocks: source, result and the general
    // instruction to improve further. The source prompt itself goes in untrimmed.
    const QString result = trim_unicode(previous_result);
    const QString wish = trim_unicode(improve);
    if (result.isEmpty() && wish.isEmpty())
        return QStringLiteral("请优化以下提示词：\n") + source_prompt;
    QStringList blocks{QStringLiteral("原始提示词：\n") + source_prompt};
    if (!result.isEmpty())
        blocks << QStringLiteral("上一轮优化结果：\n") + result;
    if (!wish.isEmpty())
        blocks << QStringLiteral("上一版生成结果需要改进的地方：\n") + wish;
    if (!result.isEmpty() && !wish.isEmpty())
        blocks << QStringLiteral("请在上一轮结果基础上，重点针对「需要改进的地方」进一步优化，输出新的完整提示词。");
    else if (!result.isEmpty())
        blocks << QStringLiteral("请在上一轮结果基础上进一步优化，输出新的完整提示词。");
    else
        blocks << QStringLiteral("请针对「需要改进的地方」优化上述提示词，输出新的完整提示词。");
    return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace cq::prompt_optimizer
