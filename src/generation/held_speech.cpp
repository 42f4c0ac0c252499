/*
 * Keeps a JSON list of speech requests on disk, paired with an in-memory set of those under way,
 * so that a request can be refused before it leaves. A caller runs claim, sends, then settle, and
 * calls hold_unwritten after settle when the result could not be recorded. What the file lists but
 * the memory does not is what counts as held, so an entry outlives the process while the set
 * starts empty. Changes go through read_list, drop_listed and write_list under the file's lock.
 * Locks are taken in one order: file, then sending, then notice.
 */
#include "generation/held_speech.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "data/project_manager.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace cq::held_speech {
namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("audio_api", "api_calls.log");
}

// The lines a road of this process is sending now. Worker threads may
// outlive static teardown, hence never destroyed.
std::mutex& sending_mutex()
{
    static auto* m = new std::mutex();
    return *m;
}

// Read and changed only with sending_mutex held. claim adds a line only when none here matches it,
// so no two entries name the same line.
std::vector<HeldLine>& sending()
{
    static auto* lines = new std::vector<HeldLine>();
    return *lines;
}

// The caller holds sending_mutex; taking it here would deadlock, since std::mutex is not
// recursive.
bool is_sending(const HeldLine& line)
{
    const std::vector<HeldLine>& now = sending();
    return std::any_of(now.begin(), now.end(), [&](const HeldLine& s) { return same_line(s, line); });
}

// The keys written here are the ones line_of reads back; a key renamed on one side only would make
// stored lines stop matching.
Json entry_of(const HeldLine& line, const QString& status, const QString& message)
{
    Json entry = {{"storyboard_path", ss(line.storyboard_path)},
                  {"org_story_part", ss(line.passage)},
                  {"shot_fingerprint", ss(line.fingerprint)},
                  {"narration", line.narration},
                  {"speaker", ss(line.speaker)},
                  {"language", ss(line.language)},
                  {"text", ss(line.text)},
                  {"save_path", ss(line.save_path)},
                  {"status", ss(status)},
                  {"updated_at", ss(iso_timestamp(now()))}};
    if (!message.isEmpty())
        entry["message"] = ss(message);
    return entry;
}

// save_path is left empty because same_line does not compare it; claim reads it from the entry
// itself when it needs it.
HeldLine line_of(const Json& entry)
{
    HeldLine line;
    line.storyboard_path = json_str(entry, "storyboard_path");
    line.passage = json_str(entry, "org_story_part");
    line.fingerprint = json_str(entry, "shot_fingerprint");
    line.narration = json_bool(entry, "narration");
    line.speaker = json_str(entry, "speaker");
    line.language = json_str(entry, "language");
    line.text = json_str(entry, "text");
    return line;
}

// The pointer leads into `list` and is dead once drop_listed or push_back changes it, so use it
// before either.
const Json* listed(const Json& list, const HeldLine& line)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const Json& entry) {
        return entry.is_object() && same_line(line_of(entry), line);
    });
    return it == list.end() ? nullptr : &*it;
}

// Removes every match, not just the first, and keeps elements that are not objects, so a rewrite
// does not lose content this code does not understand.
void drop_listed(Json& list, const HeldLine& line)
{
    Json kept = Json::array();
    for (const Json& entry : list) {
        if (!entry.is_object() || !same_line(line_of(entry), line))
            kept.push_back(entry);
    }
    list = std::move(kept);
}

std::mutex& notice_mutex()
{
    static auto* m = new std::mutex();
    return *m;
}

QString& pending_notice()
{
    static auto* notice = new QString();
    return *notice;
}

// The list as the file holds it (empty without a file). A file that gives no
// list is set aside beside it, as the job list does, and the list starts
// afresh: what it held cannot be told, and holding every line would stop all
// speech until the file was mended by hand. Nothing, with the reason, when
// the file can be neither read nor moved. Callers hold the file's lock.
std::optional<Json> read_list(const QString& path, QString& error)
{
    // No file yet is the ordinary first run, not damage: nothing is moved and no notice is raised.
    if (!QFileInfo::exists(path))
        return Json::array();
    try {
        Json list = read_json_utf8(path);
        if (list.is_array())
            return list;
        error = QStringLiteral("顶层不是 JSON 数组");
    } catch (const std::exception& e) {
        error = error_text(e);
    }
    QString aside;
    try {
        aside = move_damaged_file_aside(path);
    } catch (const OsError&) {
        // Then nothing is sent until the file is mended, as below.
    }
    // `error` keeps its text even when the set-aside works and an empty list is returned, so
    // callers must test the optional and not the text.
    if (!aside.isEmpty()) {
        logger()->warn("[held_speech] 台词提交记录文件 {} 无法读取（{}），已移到 {}，重新开始记录", path, error, aside);
        std::lock_guard<std::mutex> g(notice_mutex());
        pending_notice() = QStringLiteral(
                               "台词提交记录文件无法读取（%1）：\n%2\n\n原文件已改名保存为：\n%3\n\n"
                               "已重新开始记录。原文件中记下的结果未确认的台词不再拦阻生成，如需核对可打开该文件查看。")
                               .arg(error, path, aside);
        return Json::array();
    }
    error = QStringLiteral("台词提交记录文件 %1 无法读取（%2），也无法改名移开").arg(path, error);
    logger()->error("[held_speech] {}", error);
    return std::nullopt;
}

// Returns an empty string on success, otherwise the text to show, already logged.
QString write_list(const QString& path, const Json& list)
{
    try {
        JsonHandler::save_json(path, list, 2);
        return QString();
    } catch (const std::exception& e) {
        const QString error = QStringLiteral("无法保存台词提交记录: %1").arg(error_text(e));
        logger()->error("[held_speech] {}", error);
        return error;
    }
}

}  // namespace

QString held_file_path()
{
    return QDir(program_dir()).filePath(HELD_SPEECH_FILE_NAME);
}

bool same_line(const HeldLine& a, const HeldLine& b)
{
    if (a.narration != b.narration || a.language != b.language || a.text != b.text || a.speaker != b.speaker)
        return false;
    // A shot differs only on evidence both sides have. Passages "A" and "B" differ, yet each
    // matches a line without a passage, even if both fingerprints are set and unequal. The
    // relation is therefore not transitive, and one line can match several entries.
    if (!a.passage.isEmpty() && !b.passage.isEmpty()) {
        if (a.passage != b.passage)
            return false;
    } else if (a.passage.isEmpty() && b.passage.isEmpty() && !a.fingerprint.isEmpty() && !b.fingerprint.isEmpty() &&
               a.fingerprint != b.fingerprint) {
        return false;
    }
    return same_file_key(normalize_path(a.storyboard_path)) == same_file_key(normalize_path(b.storyboard_path));
}

ClaimResult claim(const HeldLine& line, bool resend)
{
    const QString path = held_file_path();
    std::lock_guard<std::recursive_mutex> file(JsonHandler::file_lock(path));
    std::lock_guard<std::mutex> g(sending_mutex());
    // Tested before the file, where a line under way is also listed and would pass for held.
    // `resend` does not override this answer.
    if (is_sending(line))
        return {Claim::InFlight, QString(), QString()};
    QString error;
    std::optional<Json> list = read_list(path, error);
    if (!list)
        return {Claim::WriteFailed, error, QString()};
    // Any listed status holds the line; only "unwritten" also names a file, since for the others
    // save_path is just where the sound was meant to go.
    if (const Json* entry = listed(*list, line); entry && !resend) {
        ClaimResult held{Claim::Held, QString(), QString()};
        if (json_str(*entry, "status") == STATUS_UNWRITTEN)
            held.made = json_str(*entry, "save_path");
        return held;
    }
    drop_listed(*list, line);
    list->push_back(entry_of(line, STATUS_SENDING, QString()));
    error = write_list(path, *list);
    if (!error.isEmpty())
        return {Claim::WriteFailed, error, QString()};
    // Only after the write succeeded: a failed one leaves no claim in memory, so a later attempt
    // is not answered InFlight.
    sending().push_back(line);
    return {Claim::Sending, QString(), QString()};
}

void settle(const HeldLine& line, bool unconfirmed, const QString& message)
{
    const QString path = held_file_path();
    std::lock_guard<std::recursive_mutex> file(JsonHandler::file_lock(path));
    std::lock_guard<std::mutex> g(sending_mutex());
    std::vector<HeldLine>& now = sending();
    const auto it = std::find_if(now.begin(), now.end(), [&](const HeldLine& s) { return same_line(s, line); });
    // Done before the file is read, so the line stops being in flight even if the list fails. Its
    // "sending" entry then stays, and the next claim without `resend` gets Held.
    if (it != now.end())
        now.erase(it);
    QString error;
    std::optional<Json> list = read_list(path, error);
    if (!list)
        return;
    // An entry left behind keeps the line held: the safe side of a failed write.
    drop_listed(*list, line);
    if (unconfirmed)
        list->push_back(entry_of(line, STATUS_UNCONFIRMED, message));
    write_list(path, *list);
}

bool hold_unwritten(const HeldLine& line, const QString& message)
{
    const QString path = held_file_path();
    std::lock_guard<std::recursive_mutex> file(JsonHandler::file_lock(path));
    QString error;
    std::optional<Json> list = read_list(path, error);
    if (!list)
        return false;
    // Replaces any entry of the line. Called before settle, the new entry would be lost, because
    // settle drops every match. The in-memory set is not touched, so its mutex is not needed.
    drop_listed(*list, line);
    list->push_back(entry_of(line, STATUS_UNWRITTEN, message));
    if (!write_list(path, *list).isEmpty())
        return false;
    logger()->warn("[held_speech] 音频已生成但路径未写入分镜，台词保留为待确认（再次生成前会先询问）: {} | {}",
                   line.save_path, message);
    return true;
}

std::vector<bool> are_held(const std::vector<HeldLine>& lines)
{
    const QString path = held_file_path();
    std::lock_guard<std::recursive_mutex> file(JsonHandler::file_lock(path));
    // Both locks are held throughout, so a claim is seen either not at all or in both the file and
    // memory, never as a listed line nobody sends.
    std::lock_guard<std::mutex> g(sending_mutex());
    QString error;
    const std::optional<Json> list = read_list(path, error);
    std::vector<bool> held;
    held.reserve(lines.size());
    for (const HeldLine& line : lines)
        held.push_back(!list || (listed(*list, line) != nullptr && !is_sending(line)));
    return held;
}

// Reads the file on each call; for several lines, are_held does it once.
bool is_held(const HeldLine& line)
{
    return are_held({line}).front();
}

QString take_set_aside_notice()
{
    std::lock_guard<std::mutex> g(notice_mutex());
    // Taking the text empties it, so a second caller gets "". A later set-aside replaces a notice
    // not yet taken.
    return std::exchange(pending_notice(), QString());
}

}  // namespace cq::held_speech
