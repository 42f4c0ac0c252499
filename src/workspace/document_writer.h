// A document file formatted and written on a thread of its own, so that the
// window goes on meanwhile. Writes happen one after another in the order
// asked; a write asked for while another is under way waits behind it, and
// of several waiting only the newest is written (each holds the whole
// document, so the newest makes the others void). The owner collects the
// outcome with finish() (waiting) or when it is told that the writer has
// gone idle (see set_idle_handler). Every file goes through a temporary file
// and a rename, so nothing ever sees one half-way.
#pragma once

#include "workspace/documents.h"

#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QObject;

namespace cq {

class DocumentWriter {
public:
    struct Result {
        QString path;
        bool written = false;  // false: the file held these bytes already and was left alone
        std::shared_ptr<const std::string> text;
        FileStamp stamp;  // the file as written
        QString error;    // empty on success
        // Not written: the task worker wrote a result into the file that the
        // text does not hold (see write_document_text_if_current); the owner
        // takes it in and writes the file itself.
        bool deferred = false;
    };

    DocumentWriter();
    ~DocumentWriter();  // waits for the writes asked for
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    // Writes the text `make_text` returns (on the writer's thread) to `path`
    // as write_document_text does, unless the file still holds it: `held` is
    // the text the program last read or wrote there and `seen` the file's
    // stamp then (a write that waited behind another of the same file
    // compares with what that one wrote instead). `results_taken`: the
    // newest of the task worker's results in the file that the text holds.
    // `written` runs once the file holds the text, with its lock held.
    void start(const QString& path, std::function<std::string()> make_text, std::shared_ptr<const std::string> held,
               const FileStamp& seen, std::uint64_t results_taken = UINT64_MAX, std::function<void()> written = {});
    // True from a start until its outcome is collected.
    bool busy() const { return busy_; }
    // True while a write asked for has not ended yet.
    bool running() const;
    // Waits for every write asked for; the outcome of the last one written
    // (a failure of an earlier one wins), nothing when none was started.
    std::optional<Result> finish();
    // `handler` runs in `context`'s thread (an event of its loop) each time
    // the writes asked for have all ended.
    void set_idle_handler(QObject* context, std::function<void()> handler);

private:
    struct Job {
        QString path;
        std::function<std::string()> make_text;
        std::shared_ptr<const std::string> held;
        FileStamp seen;
        std::uint64_t results_taken = 0;
        std::function<void()> written;
        std::uint64_t number = 0;
        bool behind = false;  // asked for while another write was under way
    };
    void run(const Job& job);

    QThreadPool pool_;
    bool busy_ = false;
    QObject* context_ = nullptr;  // outlives the writer
    std::function<void()> on_idle_;

    mutable std::mutex mutex_;       // guards what follows
    std::condition_variable ended_;  // a job has ended
    std::uint64_t newest_ = 0;       // the number of the newest job asked for
    int pending_ = 0;                // jobs asked for and not ended
    std::optional<Result> outcome_;
    std::optional<Result> last_written_;  // the writer's own last write, for the next job's comparison
};

}  // namespace cq
