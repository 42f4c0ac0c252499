#include "workspace/own_writes.h"

#include "data/json_handler.h"
#include "data/path_utils.h"

#include <QDir>
#include <QHash>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace cq::own_writes {
namespace {

// How many writes of one file are remembered: a chain longer than this
// between two looks of the window is taken for another program's change
// (the window asks, as before).
constexpr size_t MAX_CHAIN = 256;

struct Step {
    FileStamp before;
    FileStamp after;
};

struct FileWrites {
    std::deque<Step> chain;              // oldest first
    std::vector<WrittenResult> pending;  // in the order written
    std::uint64_t newest = 0;
    std::optional<KnownText> known;  // as the window last read or wrote it
};

struct Registry {
    std::mutex mutex;
    QHash<QString, FileWrites> files;
};

Registry& registry()
{
    static auto* r = new Registry();  // lives to process end: worker threads may write late
    return *r;
}

QString key_of(const QString& path)
{
    const QString p = normalize_path(path);
    if (p.isEmpty())
        return QString();
    return same_file_key(QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(p)));
}

bool same(const FileStamp& a, const FileStamp& b)
{
    return a.known && b.known && a.same_file_as(b);
}

}  // namespace

void note_write(const QString& path, const FileStamp& before, const FileStamp& after,
                std::optional<WrittenResult> result)
{
    const QString key = key_of(path);
    if (key.isEmpty())
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    FileWrites& file = r.files[key];
    file.chain.push_back({before, after});
    while (file.chain.size() > MAX_CHAIN)
        file.chain.pop_front();
    if (result) {
        ++file.newest;
        file.pending.push_back(std::move(*result));
    }
}

bool follows_from(const QString& path, const FileStamp& known, const FileStamp& now)
{
    if (same(known, now))
        return true;
    const QString key = key_of(path);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.files.constFind(key);
    if (it == r.files.constEnd())
        return false;
    const std::deque<Step>& chain = it->chain;
    // Each write must start from the file the one before it left: a write
    // starting elsewhere means another program wrote in between.
    for (size_t start = 0; start < chain.size(); ++start) {
        if (!same(chain[start].before, known))
            continue;
        FileStamp reached = chain[start].after;
        for (size_t next = start + 1; !same(reached, now) && next < chain.size() && same(chain[next].before, reached);
             ++next)
            reached = chain[next].after;
        if (same(reached, now))
            return true;
    }
    return false;
}

bool changed_by_others(const QString& path, const FileStamp& known)
{
    if (!known.known || path.isEmpty())
        return false;
    // Under the file's lock: a write of the program's is on record by the
    // time the file shows it to anyone holding the lock.
    std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(path));
    const FileStamp now = file_stamp(path);
    // A file that is gone is written again: nothing of another writer is lost.
    return now.exists && !now.same_file_as(known) && !follows_from(path, known, now);
}

std::uint64_t newest_result(const QString& path)
{
    const QString key = key_of(path);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.files.constFind(key);
    return it == r.files.constEnd() ? 0 : it->newest;
}

Taken take_results(const QString& path)
{
    Taken taken;
    const QString key = key_of(path);
    if (key.isEmpty())
        return taken;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.files.find(key);
    if (it == r.files.end())
        return taken;
    taken.newest = it->newest;
    taken.results = std::move(it->pending);
    it->pending.clear();
    return taken;
}

void drop_result(const QString& task_id)
{
    if (task_id.isEmpty())
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (FileWrites& file : r.files) {
        auto& pending = file.pending;
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [&](const WrittenResult& w) { return w.task_id == task_id; }),
                      pending.end());
    }
}

void note_known_text(const QString& path, const FileStamp& stamp, std::shared_ptr<const std::string> text)
{
    const QString key = key_of(path);
    if (key.isEmpty() || !text)
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.files[key].known = KnownText{stamp, std::move(text)};
}

std::optional<KnownText> known_text(const QString& path)
{
    const QString key = key_of(path);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.files.constFind(key);
    return it == r.files.constEnd() ? std::nullopt : it->known;
}

}  // namespace cq::own_writes
