#include "workspace/document_writer.h"

#include "data/errors.h"

#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace cq {

DocumentWriter::DocumentWriter()
{
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

DocumentWriter::~DocumentWriter()
{
    finish();
}

void DocumentWriter::start(const QString& path, std::function<std::string()> make_text,
                           std::shared_ptr<const std::string> held, const FileStamp& seen)
{
    finish();
    future_ = QtConcurrent::run(&pool_, [path, make_text = std::move(make_text), held = std::move(held), seen] {
        Result result;
        result.path = path;
        try {
            auto text = std::make_shared<const std::string>(make_text());
            if (!file_still_holds(held, seen, path, *text)) {
                write_document_text(path, *text);
                result.written = true;
            }
            result.stamp = file_stamp(path);
            result.text = std::move(text);
        } catch (const std::exception& e) {
            result.error = error_text(e);
        }
        return result;
    });
    busy_ = true;
}

std::optional<DocumentWriter::Result> DocumentWriter::finish()
{
    if (!busy_)
        return std::nullopt;
    busy_ = false;
    return future_.result();
}

}  // namespace cq
