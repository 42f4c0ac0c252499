// Reading and writing the project's JSON data files.
//  - read_json tolerates the encodings of Chinese Windows systems (UTF-8, GBK,
//    GB18030, UTF-16, tried in that order; a syntax error is final);
//  - read_json_utf8 is the strict reader of project, data and settings files;
//  - save_json writes the one file form through "{path}.tmp" and a rename, so a
//    failed write leaves the old file whole;
//  - file_lock is the process-wide recursive lock of one file, held by every
//    read-change-write.
#pragma once

#include "data/json_values.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <vector>

namespace cq {

class JsonHandler {
public:
    // Throws FileNotFoundError "文件不存在: {path}", JsonDecodeError, or
    // ValueError "无法解码文件: {path}, 错误: {last_error}".
    static Json read_json(const QString& file_path);
    // Throws OsError when the folder, the temporary file or the rename fails
    // (PermissionError when the target may not be replaced).
    static void save_json(const QString& file_path, const Json& value, int indent = 2);
    // The same write for a text already in the file form (dump_file_form).
    static void save_json_text(const QString& file_path, const std::string& text);
    // A bare array comes back as {"shots": array}.
    static Json read_storyboard(const QString& file_path);
    // Writes only `shots` when the existing file holds a bare array.
    static void save_storyboard(const QString& file_path, const Json& value);
    static std::recursive_mutex& file_lock(const QString& file_path);
};

// The locks of several files held together. They are always taken in one
// order (that of their lock keys), whatever order the caller names the files
// in, so two callers locking overlapping sets never wait on each other.
class FileLocks {
public:
    explicit FileLocks(const QStringList& file_paths);
    ~FileLocks();
    FileLocks(const FileLocks&) = delete;
    FileLocks& operator=(const FileLocks&) = delete;

private:
    std::vector<std::recursive_mutex*> held_;
};

// Strict UTF-8 JSON (a byte-order mark is rejected). Throws FileNotFoundError,
// ValueError (bad bytes) or JsonDecodeError.
Json read_json_utf8(const QString& file_path);
// The same, also handing back the bytes read (when `bytes_read` is given).
Json read_json_utf8(const QString& file_path, std::string* bytes_read);

// Whole-file helpers. write_file_atomic writes "{path}{tmp_suffix}", flushes it
// to disk and renames it over `path`; on POSIX the new file gets `posix_mode`
// when one is given. Throws OsError; PermissionError when the target may not
// be replaced (on Windows: another program holds it open).
QByteArray read_file_bytes(const QString& path);
void write_file_atomic(const QString& path, const QByteArray& bytes, const QString& tmp_suffix = QStringLiteral(".tmp"),
                       int posix_mode = -1);
// The second half of write_file_atomic for a file written by other means:
// flushes, syncs and closes `written`, then renames it over `path`. On
// failure the written file is removed. Throws OsError.
void commit_file_atomic(QFile& written, const QString& path);

}  // namespace cq
