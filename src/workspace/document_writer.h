// A document file formatted and written on a thread of its own, so that the
// window brings its list and panel up to date meanwhile. One write is in
// flight at a time; the window collects it with finish() before its command
// ends, so nothing else ever sees the file half-way.
#pragma once

#include "workspace/documents.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cq {

class DocumentWriter {
public:
    struct Result {
        QString path;
        bool written = false;  // false: the file held these bytes already and was left alone
        std::shared_ptr<const std::string> text;
        FileStamp stamp;  // the file as written
        QString error;    // empty on success
    };

    DocumentWriter();
    ~DocumentWriter();  // waits for a write in flight
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    // Writes the text `make_text` returns (on the writer's thread) to `path`
    // as write_document_text does, unless the file still holds it: `held` is
    // the text the program last read or wrote there and `seen` the file's
    // stamp then. A write still in flight is finished first (its result is
    // lost: call finish() before when it matters).
    void start(const QString& path, std::function<std::string()> make_text, std::shared_ptr<const std::string> held,
               const FileStamp& seen);
    bool busy() const { return busy_; }
    // Waits for the write in flight; nothing when none was started.
    std::optional<Result> finish();

private:
    QThreadPool pool_;
    QFuture<Result> future_;
    bool busy_ = false;
};

}  // namespace cq
