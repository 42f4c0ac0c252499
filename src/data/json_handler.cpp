/*
 * Reads and writes whole JSON files, with one process-wide lock for each path. A save turns the
 * value into text first, then locks, writes a temporary file beside the target and renames it into
 * place. A read gives the raw bytes to the parser and looks at encodings only when that fails. The
 * locks are recursive because save_storyboard holds its file's lock while read_json and save_json
 * take it again. read_json_utf8, read_file_bytes and the atomic write helpers take no lock, so a
 * caller that needs one must already hold it.
 */
#include "data/json_handler.h"

#include "data/errors.h"
#include "data/json_text.h"
#include "data/path_utils.h"
#include "data/text_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace cq {
namespace {

// Gives different spellings of one path the same key: with /w as the current directory,
// "x/../A.json" and "a.json" both become "/w/a.json". Where the file system tells case apart, two
// such files merely share a lock. Relative paths depend on the current directory at the time of
// the call.
QString lock_key(const QString& file_path)
{
    QString p = normalize_path(file_path);
    if (p.isEmpty())
        p = QStringLiteral(".");
    p = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(p));
    return p.toCaseFolded();
}

bool path_exists(const QString& p)
{
    return !p.isEmpty() && QFileInfo::exists(p);
}

}  // namespace

// Returns the mutex unlocked. Entries are not removed, so the reference stays valid, and the
// registry mutex is released before the caller waits on the file's own.
std::recursive_mutex& JsonHandler::file_lock(const QString& file_path)
{
    static std::mutex registry_mutex;
    static auto* registry = new std::map<QString, std::unique_ptr<std::recursive_mutex>>();  // lives to process end
    const QString key = lock_key(file_path);
    std::lock_guard<std::mutex> guard(registry_mutex);
    auto& slot = (*registry)[key];
    if (!slot)
        slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

FileLocks::FileLocks(const QStringList& file_paths)
{
    // A file named twice, even in two spellings, gets one entry, so it is locked once and unlocked
    // once.
    std::map<QString, std::recursive_mutex*> ordered;  // one entry per file, in key order
    for (const QString& path : file_paths)
        ordered.emplace(lock_key(path), &JsonHandler::file_lock(path));
    // Reserving first keeps push_back from allocating, and so from throwing, just after a lock is
    // taken. The destructor does not run for a constructor that throws, so that mutex would stay
    // locked.
    held_.reserve(ordered.size());
    for (const auto& [key, mutex] : ordered) {
        mutex->lock();
        held_.push_back(mutex);
    }
}

// Must run on the thread that built the object, since a mutex may be unlocked only by its owner.
FileLocks::~FileLocks()
{
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        (*it)->unlock();
}

namespace {

void open_for_reading(QFile& f, const QString& path)
{
    if (!f.open(QIODevice::ReadOnly)) {
        // Asked only after the open has failed, so a file that vanishes just before the open is
        // still told as missing.
        if (!QFileInfo::exists(path))
            throw FileNotFoundError(QStringLiteral("文件不存在: %1").arg(path));
        throw OsError(QStringLiteral("无法读取文件 %1: %2").arg(path, f.errorString()));
    }
}

// The file's bytes straight into the text the parser reads: a storyboard of
// megabytes is held once, not read into one buffer and copied to another.
std::string read_file_text(const QString& path)
{
    QFile f(path);
    open_for_reading(f, path);
    std::string text;
    const qint64 expected = f.size();
    if (expected > 0) {
        text.resize(static_cast<size_t>(expected));
        const qint64 got = f.read(text.data(), expected);
        // Cuts off the zero filler when fewer bytes came than the size promised, as when the file
        // shrank.
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    // A file that grew meanwhile is read to its end, as readAll would.
    char rest[65536];
    for (qint64 n = f.read(rest, sizeof rest); n > 0; n = f.read(rest, sizeof rest))
        text.append(rest, static_cast<size_t>(n));
    return text;
}

}  // namespace

QByteArray read_file_bytes(const QString& path)
{
    QFile f(path);
    open_for_reading(f, path);
    return f.readAll();
}

void write_file_atomic(const QString& path, const QByteArray& bytes, const QString& tmp_suffix, int posix_mode)
{
    // The temporary file shares the target's folder, so the rename stays within one file system.
    // Its name is fixed by path and suffix, so two writers of one path must not overlap;
    // save_json_text ensures this with the file's lock.
    const QString tmp = path + tmp_suffix;
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw OsError(QStringLiteral("无法写入文件 %1: %2").arg(tmp, f.errorString()));
#ifndef _WIN32
    // Set while the file is still empty, before any content goes in. A negative mode leaves the
    // permissions the file was created with.
    if (posix_mode >= 0)
        ::fchmod(f.handle(), static_cast<mode_t>(posix_mode));
#else
    (void)posix_mode;
#endif
    if (f.write(bytes) != bytes.size()) {
        // Taken before close(), which clears the error text.
        const QString write_error = f.errorString();
        f.close();
        QFile::remove(tmp);
        throw OsError(QStringLiteral("无法写入文件 %1: %2").arg(tmp, write_error));
    }
    commit_file_atomic(f, path);
}

void commit_file_atomic(QFile& written, const QString& path)
{
    const QString tmp = written.fileName();
    // flush() hands Qt's buffer to the system, and the sync then puts it on disk. Both need the
    // open handle and must come before the rename, or a crash could leave the target's name on
    // incomplete content.
    const bool flushed = written.flush();
#ifndef _WIN32
    const bool synced = flushed && ::fsync(written.handle()) == 0;
#else
    const bool synced = flushed && ::_commit(written.handle()) == 0;
#endif
    const QString write_error = written.errorString();
    written.close();
    if (!synced) {
        QFile::remove(tmp);
        throw OsError(QStringLiteral("无法写入文件 %1: %2").arg(tmp, write_error));
    }
    std::error_code ec;
    std::filesystem::rename(to_native_path(tmp), to_native_path(path), ec);  // replaces the target atomically
    if (ec) {
        QFile::remove(tmp);
        const QString text =
            QStringLiteral("无法替换文件 %1: %2").arg(path, QString::fromLocal8Bit(ec.message().c_str()));
        if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
            ec == std::errc::device_or_resource_busy)
            throw PermissionError(text);
        throw OsError(text);
    }
}

Json JsonHandler::read_json(const QString& file_path)
{
    if (!path_exists(file_path))
        throw FileNotFoundError(QStringLiteral("文件不存在: %1").arg(file_path));
    std::lock_guard<std::recursive_mutex> guard(file_lock(file_path));
    const std::string text = read_file_text(file_path);
    // The common case first, without a detour through QString: a text that
    // parses is well-formed UTF-8 throughout (the parser checks the texts,
    // and nothing else may hold a byte beyond ASCII), so the whole-file check
    // is made only to tell why one does not.
    try {
        return parse_json_text(text);
    } catch (const std::exception&) {
        // A negative offset means the bytes are sound UTF-8, so the syntax error is real and other
        // encodings are not tried.
        if (utf8_error_offset(text.data(), text.size()) < 0)
            throw;
    }
    // Shares the bytes of `text` without copying, so `text` must outlive it unchanged.
    const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));

    using Decoder = DecodeResult (*)(const QByteArray&);
    const Decoder decoders[] = {decode_utf8_strict, decode_gbk, decode_gb18030, decode_utf16};
    QString last_error;
    for (Decoder decode : decoders) {
        const DecodeResult r = decode(bytes);
        if (!r.text) {
            last_error = r.error;
            continue;
        }
        // The first decoder that accepts the bytes decides: a syntax error thrown here leaves the
        // loop for good.
        return parse_json_text(r.text->toStdString());
    }
    throw ValueError(QStringLiteral("无法解码文件: %1, 错误: %2").arg(file_path, last_error));
}

void JsonHandler::save_json(const QString& file_path, const Json& value, int indent)
{
    save_json_text(file_path, dump_file_form(value, indent));
}

void JsonHandler::save_json_text(const QString& file_path, const std::string& text)
{
    const QString folder = path_dirname(file_path);
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            throw OsError(QStringLiteral("无法创建文件夹: %1").arg(folder));
    }
    std::lock_guard<std::recursive_mutex> guard(file_lock(file_path));
    write_file_atomic(file_path, QByteArray::fromRawData(text.data(), static_cast<int>(text.size())));
}

Json JsonHandler::read_storyboard(const QString& file_path)
{
    Json data = read_json(file_path);
    if (data.is_array()) {
        Json wrapped = Json::object();
        wrapped["shots"] = std::move(data);
        return wrapped;
    }
    return data;
}

void JsonHandler::save_storyboard(const QString& file_path, const Json& value)
{
    // Held from the look at the old file to the write, so no other holder of this lock can change
    // the file's form in between.
    std::lock_guard<std::recursive_mutex> guard(file_lock(file_path));
    if (value.is_object() && value.contains("shots") && path_exists(file_path)) {
        bool existing_is_array = false;
        try {
            existing_is_array = read_json(file_path).is_array();
        } catch (const std::exception&) {
            // An old file that cannot be read counts as not an array and is replaced by the full
            // value.
            existing_is_array = false;
        }
        if (existing_is_array) {
            save_json(file_path, value.at("shots"));
            return;
        }
    }
    save_json(file_path, value);
}

Json read_json_utf8(const QString& file_path)
{
    return read_json_utf8(file_path, nullptr);
}

Json read_json_utf8(const QString& file_path, std::string* bytes_read)
{
    if (!path_exists(file_path))
        throw FileNotFoundError(QStringLiteral("文件不存在: %1").arg(file_path));
    std::string text = read_file_text(file_path);
    // A text that parses is well-formed UTF-8 throughout (see read_json);
    // one that does not is told as not UTF-8 before anything else.
    Json value;
    try {
        value = parse_json_text(text);
    } catch (const std::exception&) {
        if (utf8_error_offset(text.data(), text.size()) >= 0)
            throw ValueError(
                decode_utf8_strict(QByteArray::fromRawData(text.data(), static_cast<int>(text.size()))).error);
        throw;
    }
    // Reached only after a successful parse, so on a throw the caller's string is untouched.
    if (bytes_read)
        *bytes_read = std::move(text);
    return value;
}

}  // namespace cq
