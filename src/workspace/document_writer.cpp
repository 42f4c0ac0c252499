#include "workspace/document_writer.h"

#include "data/errors.h"
#include "data/json_handler.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace cq {

DocumentWriter::DocumentWriter()
{
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

DocumentWriter::~DocumentWriter()
{
    pool_.waitForDone();
}

void DocumentWriter::set_idle_handler(QObject* context, std::function<void()> handler)
{
    context_ = context;
    on_idle_ = std::move(handler);
}

bool DocumentWriter::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_ > 0;
}

void DocumentWriter::start(const QString& path, std::function<std::string()> make_text,
                           std::shared_ptr<const std::string> held, const FileStamp& seen, std::uint64_t results_taken,
                           std::function<void()> written)
{
    Job job{path, std::move(make_text), std::move(held), seen, results_taken, std::move(written), 0, false};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job.number = ++newest_;
        job.behind = pending_ > 0;
        ++pending_;
    }
    busy_ = true;
    pool_.start([this, job = std::move(job)] { run(job); });
}

void DocumentWriter::run(const Job& job)
{
    bool newest = false;
    std::optional<Result> before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        newest = job.number == newest_;
        if (job.behind)
            before = last_written_;
    }
    // A newer job holds the newer document: an older one has nothing to add.
    if (newest) {
        Result result;
        result.path = job.path;
        try {
            std::shared_ptr<const std::string> held = job.held;
            FileStamp seen = job.seen;
            // What the owner knew when it asked is older than the write this
            // one waited behind.
            if (before && before->path == job.path && before->error.isEmpty()) {
                held = before->text;
                seen = before->stamp;
            }
            auto text = std::make_shared<const std::string>(job.make_text());
            if (file_still_holds(held, seen, job.path, *text)) {
                result.stamp = file_stamp(job.path);
                result.text = std::move(text);
                if (job.written) {
                    std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(job.path));
                    job.written();
                }
            } else if (const std::optional<FileStamp> stamp =
                           write_document_text_if_current(job.path, *text, job.results_taken, job.written)) {
                result.written = true;
                result.stamp = *stamp;
                result.text = std::move(text);
            } else {
                result.deferred = true;
            }
        } catch (const std::exception& e) {
            result.error = error_text(e);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        last_written_ = result;
        // A failure stays until it is collected, whatever is written after it.
        if (!outcome_ || outcome_->error.isEmpty() || !result.error.isEmpty()) {
            const bool earlier_written = outcome_ && outcome_->written && outcome_->error.isEmpty();
            outcome_ = std::move(result);
            outcome_->written = outcome_->written || earlier_written;
        }
    }
    {
        // Told while the lock is held: once finish() has seen the writes
        // end, nothing here touches the owner's handler or context again.
        std::lock_guard<std::mutex> lock(mutex_);
        if (--pending_ == 0 && context_ && on_idle_)
            QMetaObject::invokeMethod(context_, on_idle_, Qt::QueuedConnection);
    }
    ended_.notify_all();
}

std::optional<DocumentWriter::Result> DocumentWriter::finish()
{
    if (!busy_)
        return std::nullopt;
    // The writes asked for, not the pool: its waitForDone would also end
    // the writer's thread, to be started again for the next write.
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return pending_ == 0; });
    busy_ = false;
    std::optional<Result> outcome = std::move(outcome_);
    outcome_.reset();
    return outcome;
}

}  // namespace cq
