#include "workspace/undo_history.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/parallel.h"
#include "data/path_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace cq {
namespace {

const std::string SEPARATOR = ", ";
// Records written per range when a large list is split across cores.
constexpr size_t RECORDS_PER_RANGE = 128;

// The writer's own form of an object, cut where `list` (one of its members,
// or its end) stands: `head` ends with the list's "[" and `tail` starts with
// its "]", the records kept apart between them.
void write_cut(const Json& object, Json::const_iterator list, std::string& head, std::string& tail)
{
    std::string* out = &head;
    out->push_back('{');
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin())
            *out += SEPARATOR;
        *out += dump_line_form(Json(it.key()));
        *out += ": ";
        if (it == list) {
            out->push_back('[');
            out = &tail;
            out->push_back(']');
        } else {
            *out += dump_line_form(it.value());
        }
    }
    out->push_back('}');
}

}  // namespace

RecordText::RecordText(std::shared_ptr<const std::string> body, size_t id_at, std::string id)
    : body_(std::move(body)), id_at_(id_at), id_(std::move(id))
{
    if (!body_ || id_at_ > body_->size()) {
        id_at_ = NO_ID;
        id_.clear();
    }
}

void RecordText::append_to(std::string& out) const
{
    if (!body_)
        return;
    if (id_at_ == NO_ID) {
        out += *body_;
        return;
    }
    out.append(*body_, 0, id_at_);
    out += id_;
    out.append(*body_, id_at_, std::string::npos);
}

std::string RecordText::text() const
{
    std::string out;
    out.reserve(size());
    append_to(out);
    return out;
}

bool RecordText::same_text(const RecordText& other) const
{
    if (*this == other)
        return true;
    if (size() != other.size())
        return false;
    if (id_at_ == other.id_at_ && id_ == other.id_)
        return body_ && other.body_ && *body_ == *other.body_;
    return text() == other.text();
}

namespace {

// One record's text, with the value of its top-level `id_key` (when it has
// one) held apart: the body is the text without it, `id_at` where it goes.
struct RecordParts {
    std::string body;
    size_t id_at = RecordText::NO_ID;
    std::string id;
};

RecordParts record_parts(const Json& record, const std::string& id_key)
{
    RecordParts parts;
    const Json::const_iterator found = id_key.empty() || !record.is_object() ? record.end() : record.find(id_key);
    if (found == record.end()) {
        parts.body = dump_line_form(record);
        return parts;
    }
    // The writer's own form of an object, member by member.
    parts.body.push_back('{');
    bool first = true;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!first)
            parts.body += SEPARATOR;
        first = false;
        parts.body += dump_line_form(Json(it.key()));
        parts.body += ": ";
        if (it == found) {
            parts.id_at = parts.body.size();
            parts.id = dump_line_form(it.value());
        } else {
            parts.body += dump_line_form(it.value());
        }
    }
    parts.body.push_back('}');
    return parts;
}

// The segment for `parts` at position `i`: shared with the record of
// `before` at the same position or next to it when the text (or the text
// but the id) is the same, else new.
RecordText share_or_make(RecordParts&& parts, size_t i, const std::vector<RecordText>* before)
{
    if (before) {
        for (const size_t at : {i, i - 1, i + 1}) {
            if (at >= before->size())  // i - 1 wraps around for the first record
                continue;
            const RecordText& b = (*before)[at];
            if (b.id_at() != parts.id_at || !b.body() || b.body()->size() != parts.body.size() ||
                *b.body() != parts.body)
                continue;
            if (b.id() == parts.id)
                return b;
            return RecordText(b.body(), parts.id_at, std::move(parts.id));
        }
    }
    // Held for fifty steps: no spare capacity from the growth of the text.
    parts.body.shrink_to_fit();
    return RecordText(std::make_shared<const std::string>(std::move(parts.body)), parts.id_at, std::move(parts.id));
}

}  // namespace

Snapshot Snapshot::take(const Json* document, const std::string& list_key, const Snapshot* previous,
                        const std::string& id_key)
{
    return take_impl(document, list_key, previous, id_key, -1, -1);
}

Snapshot Snapshot::take_rows(const Json* document, const std::string& list_key, const Snapshot& previous, int first,
                             int last, const std::string& id_key)
{
    return take_impl(document, list_key, &previous, id_key, first, last);
}

Snapshot Snapshot::take_moved(const Json* document, const std::string& list_key, const Snapshot& previous,
                              const std::vector<int>& source, const std::string& id_key)
{
    return take_impl(document, list_key, &previous, id_key, -1, -1, &source);
}

Snapshot Snapshot::take_impl(const Json* document, const std::string& list_key, const Snapshot* previous,
                             const std::string& id_key, int first_row, int last_row, const std::vector<int>* source)
{
    Snapshot s;
    if (!document || !document->is_object()) {
        s.head_ = document ? dump_line_form(*document) : std::string("null");
        return s;
    }
    // The writer's own form of an object, with the list's records kept apart.
    auto at = document->find(list_key);
    if (at != document->end() && (!at->is_array() || at->empty()))
        at = document->end();
    if (at != document->end()) {
        const Json& list = *at;
        const auto* before = previous ? &previous->records_ : nullptr;
        // Only the rows named are written again when the list kept its length.
        const bool only_rows = first_row >= 0 && before && before->size() == list.size();
        const bool moved = source && before && source->size() == list.size() && !id_key.empty();
        std::vector<RecordText> records(list.size());
        // Each record's text alone; the document is only read meanwhile.
        for_each_range(list.size(), RECORDS_PER_RANGE, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (only_rows && (i < static_cast<size_t>(first_row) || i > static_cast<size_t>(last_row))) {
                    records[i] = (*before)[i];
                    continue;
                }
                const int from = moved ? (*source)[i] : -1;
                if (from >= 0 && static_cast<size_t>(from) < before->size()) {
                    // Only the id changed, where the record had one before.
                    const RecordText& was = (*before)[static_cast<size_t>(from)];
                    const auto id = list[i].is_object() ? list[i].find(id_key) : list[i].end();
                    if (was.id_at() != RecordText::NO_ID && id != list[i].end()) {
                        std::string id_text = dump_line_form(*id);
                        records[i] =
                            id_text == was.id() ? was : RecordText(was.body(), was.id_at(), std::move(id_text));
                        continue;
                    }
                }
                records[i] = share_or_make(record_parts(list[i], id_key), i, before);
            }
        });
        s.records_ = std::move(records);
    }
    write_cut(*document, at, s.head_, s.tail_);
    return s;
}

size_t Snapshot::text_size() const
{
    size_t n = head_.size() + tail_.size();
    for (const auto& r : records_)
        n += r.size();
    if (!records_.empty())
        n += SEPARATOR.size() * (records_.size() - 1);
    return n;
}

std::string Snapshot::text() const
{
    std::string out;
    out.reserve(text_size());
    out += head_;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (i > 0)
            out += SEPARATOR;
        records_[i].append_to(out);
    }
    out += tail_;
    return out;
}

std::shared_ptr<Json> Snapshot::restore() const
{
    Json value = parse_json_text(text());
    if (value.is_null())
        return nullptr;
    return std::make_shared<Json>(std::move(value));
}

std::optional<std::string> Snapshot::file_text(int indent, bool list_only) const
{
    if (records_.empty()) {
        if (list_only || head_ == "null")
            return std::nullopt;
        return reformat_line_form(head_, indent);
    }
    // The records are the items of a list that is a member of the top-level
    // object (depth 2), or the top-level list itself (depth 1).
    const int depth = list_only ? 1 : 2;
    const std::string between = ",\n" + std::string(static_cast<size_t>(std::max(indent, 0) * depth), ' ');
    std::vector<std::string> records(records_.size());
    std::vector<size_t> range_sizes((records_.size() + RECORDS_PER_RANGE - 1) / RECORDS_PER_RANGE, 0);
    for_each_range(records_.size(), RECORDS_PER_RANGE, [&](size_t begin, size_t end) {
        std::string line;
        size_t total = 0;
        for (size_t i = begin; i < end; ++i) {
            const RecordText& r = records_[i];
            std::string& formed = records[i];
            formed.reserve(r.size() + r.size() / 3);
            if (r.id_at() == RecordText::NO_ID) {
                append_reformatted_line_form(formed, r.body()->data(), r.body()->size(), indent, depth);
            } else {
                line.clear();
                r.append_to(line);
                append_reformatted_line_form(formed, line.data(), line.size(), indent, depth);
            }
            total += formed.size() + between.size();
        }
        range_sizes[begin / RECORDS_PER_RANGE] = total;
    });
    size_t total = head_.size() * 2 + tail_.size() * 2 + 8;
    for (const size_t n : range_sizes)
        total += n;
    std::string out;
    out.reserve(total);
    if (list_only)
        out += "[\n" + between.substr(2);
    else
        append_reformatted_line_form(out, head_.data(), head_.size(), indent);
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            out += between;
        out += records[i];
        std::string().swap(records[i]);
    }
    if (list_only)
        out += "\n]";
    else
        append_reformatted_line_form(out, tail_.data(), tail_.size(), indent, depth);
    return out;
}

SnapshotHistory::SnapshotHistory(std::string list_key, int max_size, std::string id_key)
    : list_key_(std::move(list_key)), id_key_(std::move(id_key)), max_size_(max_size < 1 ? 1 : max_size)
{}

Snapshot SnapshotHistory::take(const Json* document, std::optional<std::pair<int, int>> rows,
                               const Snapshot* previous) const
{
    if (rows && previous)
        return Snapshot::take_rows(document, list_key_, *previous, rows->first, rows->second, id_key_);
    return Snapshot::take(document, list_key_, previous, id_key_);
}

const Snapshot& SnapshotHistory::push_moved(const Json* document, const std::vector<int>& source)
{
    const Snapshot* now = current();
    if (!now || id_key_.empty())
        return push(document);
    return append(Snapshot::take_moved(document, list_key_, *now, source, id_key_));
}

const Snapshot& SnapshotHistory::amend(const Json* document, std::optional<std::pair<int, int>> rows)
{
    if (index_ < 0)
        return push(document, rows);
    Snapshot& now = snapshots_[static_cast<size_t>(index_)];
    now = take(document, rows, &now);
    return now;
}

const Snapshot& SnapshotHistory::push(const Json* document, std::optional<std::pair<int, int>> rows)
{
    return append(take(document, rows, current()));
}

const Snapshot& SnapshotHistory::append(Snapshot snapshot)
{
    if (index_ + 1 < size())
        snapshots_.erase(snapshots_.begin() + (index_ + 1), snapshots_.end());
    snapshots_.push_back(std::move(snapshot));
    if (size() > max_size_)
        snapshots_.erase(snapshots_.begin(), snapshots_.begin() + (size() - max_size_));
    index_ = size() - 1;
    return snapshots_.back();
}

const Snapshot* SnapshotHistory::undo()
{
    if (!can_undo())
        return nullptr;
    --index_;
    return current();
}

const Snapshot* SnapshotHistory::redo()
{
    if (!can_redo())
        return nullptr;
    ++index_;
    return current();
}

void SnapshotHistory::clear()
{
    snapshots_.clear();
    index_ = -1;
}

namespace {

bool same_text(const RecordText& a, const RecordText& b)
{
    return a.same_text(b);
}

// The position in `to` of the record at `p` of `from`, for two neighbouring
// states of the history; -1 when it is not there or cannot be told.
int follow_record(const std::vector<RecordText>& from, const std::vector<RecordText>& to, int p)
{
    const int n_from = static_cast<int>(from.size());
    const int n_to = static_cast<int>(to.size());
    if (p < 0 || p >= n_from || n_to == 0)
        return -1;
    if (n_from == n_to) {
        if (p < n_to && same_text(from[static_cast<size_t>(p)], to[static_cast<size_t>(p)]))
            return p;
        // An edit in place changes one record; more changed records are a
        // reorder or a rewrite, where the position no longer names the record.
        int changed = 0;
        for (int i = 0; i < n_from; ++i)
            changed += same_text(from[static_cast<size_t>(i)], to[static_cast<size_t>(i)]) ? 0 : 1;
        return changed == 1 ? p : -1;
    }
    // Records inserted or removed at the first position that differs; the
    // records after it may differ too (their ids are renumbered).
    int prefix = 0;
    while (prefix < std::min(n_from, n_to) &&
           same_text(from[static_cast<size_t>(prefix)], to[static_cast<size_t>(prefix)]))
        ++prefix;
    if (p < prefix)
        return p;
    if (n_to > n_from)
        return p + (n_to - n_from);
    const int gone = n_from - n_to;
    return p < prefix + gone ? -1 : p - gone;
}

}  // namespace

int SnapshotHistory::patch_record(int index, const std::function<bool(Json&)>& edit)
{
    if (index_ < 0 || index < 0 || index >= static_cast<int>(snapshots_[static_cast<size_t>(index_)].records_.size()))
        return 0;
    // Positions are found on the states as they were, before any is changed.
    std::vector<int> position(snapshots_.size(), -1);
    position[static_cast<size_t>(index_)] = index;
    for (int k = index_ - 1; k >= 0; --k) {
        position[static_cast<size_t>(k)] =
            follow_record(snapshots_[static_cast<size_t>(k + 1)].records_, snapshots_[static_cast<size_t>(k)].records_,
                          position[static_cast<size_t>(k + 1)]);
        if (position[static_cast<size_t>(k)] < 0)
            break;
    }
    for (int k = index_ + 1; k < size(); ++k) {
        position[static_cast<size_t>(k)] =
            follow_record(snapshots_[static_cast<size_t>(k - 1)].records_, snapshots_[static_cast<size_t>(k)].records_,
                          position[static_cast<size_t>(k - 1)]);
        if (position[static_cast<size_t>(k)] < 0)
            break;
    }
    return patch_at(position, std::vector<int>(position.size(), -1),
                    [&edit](Json& record, size_t) { return edit(record); });
}

int SnapshotHistory::patch_around_records(const std::function<bool(Json& frame)>& edit)
{
    int changed = 0;
    for (Snapshot& s : snapshots_) {
        if (s.head_ == "null")
            continue;
        // A state with records is cut after "[" of its list: head + tail is that list emptied.
        Json frame = parse_json_text(s.head_ + s.tail_);
        if (!edit(frame))
            continue;
        if (s.records_.empty()) {
            s.head_ = dump_line_form(frame);
            ++changed;
            continue;
        }
        const auto list = frame.is_object() ? frame.find(list_key_) : frame.end();
        if (list == frame.end() || !list->is_array() || !list->empty())
            continue;  // the records would have nowhere to go
        // Cut again where the list is, as Snapshot::take writes the object.
        s.head_.clear();
        s.tail_.clear();
        write_cut(frame, list, s.head_, s.tail_);
        ++changed;
    }
    return changed;
}

int SnapshotHistory::patch_keyed(RecordKey key, RecordKey setup,
                                 const std::function<bool(Json& record, int setup)>& edit)
{
    if (!key || snapshots_.empty())
        return -1;
    std::vector<int> position(snapshots_.size(), -1);
    std::vector<int> setup_at(snapshots_.size(), -1);
    bool anywhere = false;
    for (size_t k = 0; k < snapshots_.size(); ++k) {
        const std::shared_ptr<const RecordKeys>& keys = snapshots_[k].keys_;
        if (!keys || keys->size() != static_cast<int>(snapshots_[k].records_.size()))
            return -1;
        if (setup) {
            const auto [s, c] = keys->setup_position_of(setup);
            if (s >= 0 && keys->at(s) == key) {
                position[k] = s;
                setup_at[k] = c;
            }
        } else {
            position[k] = keys->position_of(key);
        }
        anywhere = anywhere || position[k] >= 0;
    }
    if (!anywhere)
        return -1;
    return patch_at(position, setup_at,
                    [&edit, &setup_at](Json& record, size_t k) { return edit(record, setup_at[k]); });
}

int SnapshotHistory::patch_at(const std::vector<int>& position, const std::vector<int>& sub,
                              const std::function<bool(Json& record, size_t state)>& edit)
{
    // A segment shared by several states is changed once and stays shared
    // (the same text with the same set-up is the same change).
    std::map<std::tuple<const std::string*, std::string, int>, std::optional<RecordText>> done;
    int changed = 0;
    for (size_t k = 0; k < snapshots_.size(); ++k) {
        if (position[k] < 0)
            continue;
        RecordText& segment = snapshots_[k].records_[static_cast<size_t>(position[k])];
        const auto key = std::make_tuple(segment.body().get(), segment.id(), sub[k]);
        auto found = done.find(key);
        if (found == done.end()) {
            std::optional<RecordText> replaced;
            try {
                const std::string before = segment.text();
                Json record = parse_json_text(before);
                if (edit(record, k)) {
                    RecordParts parts = record_parts(record, id_key_);
                    RecordText made(std::make_shared<const std::string>(std::move(parts.body)), parts.id_at,
                                    std::move(parts.id));
                    if (made.text() != before)
                        replaced = std::move(made);
                }
            } catch (const std::exception&) {
                // A segment is always the writer's own text; one that is not
                // is left as it is.
            }
            found = done.emplace(key, std::move(replaced)).first;
        }
        if (found->second && *found->second != segment) {
            segment = *found->second;
            ++changed;
        }
    }
    return changed;
}

size_t SnapshotHistory::held_bytes() const
{
    std::unordered_set<const std::string*> seen;
    size_t n = 0;
    for (const Snapshot& s : snapshots_) {
        n += s.head().size() + s.tail().size();
        for (const RecordText& r : s.records()) {
            n += r.id().size();
            if (r.body() && seen.insert(r.body().get()).second)
                n += r.body()->size();
        }
    }
    return n;
}

QString snapshot_file_path(const QString& document_path, const QString& prefix, Clock::time_point t)
{
    const QString folder = QDir(path_dirname(document_path)).filePath(QStringLiteral("历史记录"));
    return QDir(folder).filePath(QStringLiteral("%1_%2.json").arg(prefix, format_time(t, "%Y%m%d_%H%M%S")));
}

void write_snapshot_file_at(const QString& path, const Snapshot& snapshot)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw OsError(QStringLiteral("无法创建文件夹: %1").arg(folder));
    // One write of the whole text: the records are thousands of short pieces.
    // It goes into a file of its own renamed over the journal file, so a
    // process that ends meanwhile leaves the file as it was, never cut.
    const std::string text = snapshot.text();
    write_file_atomic(path, QByteArray::fromRawData(text.data(), static_cast<int>(text.size())));
}

QString write_snapshot_file(const QString& document_path, const QString& prefix, const Snapshot& snapshot)
{
    const QString path = snapshot_file_path(document_path, prefix, now());
    write_snapshot_file_at(path, snapshot);
    return path;
}

JournalWriter::JournalWriter()
{
    pool_.setMaxThreadCount(1);  // one after another: a later file of the same second replaces an earlier one
    pool_.setExpiryTimeout(-1);
}

JournalWriter::~JournalWriter()
{
    pool_.waitForDone();
}

QString JournalWriter::write(const QString& document_path, const QString& prefix, const Snapshot& snapshot,
                             QStringList keep, std::function<void(const QString& what)> on_failure)
{
    const QString path = snapshot_file_path(document_path, prefix, now());
    keep << path;
    // The copy shares the snapshot's record texts, which nothing changes.
    pool_.start([path, snapshot, keep = std::move(keep), on_failure = std::move(on_failure)] {
        try {
            write_snapshot_file_at(path, snapshot);
            const JournalPruneResult pruned = prune_snapshot_journal(QFileInfo(path).absolutePath(), keep);
            for (const QString& failed : pruned.failed)
                on_failure(failed);
        } catch (const std::exception& e) {
            on_failure(error_text(e));
        }
    });
    return path;
}

void JournalWriter::wait()
{
    pool_.waitForDone();
}

void SnapshotHistory::set_current_keys(std::shared_ptr<const RecordKeys> keys)
{
    if (index_ >= 0)
        snapshots_[static_cast<size_t>(index_)].keys_ = std::move(keys);
}

void SnapshotHistory::note_journal_file(const QString& path)
{
    if (index_ >= 0)
        snapshots_[static_cast<size_t>(index_)].set_journal_file(path);
}

QStringList SnapshotHistory::journal_files() const
{
    QStringList files;
    for (const Snapshot& s : snapshots_) {
        if (!s.journal_file().isEmpty() && !files.contains(s.journal_file()))
            files << s.journal_file();
    }
    return files;
}

namespace {

// Paths compare as the file system does.
QString path_key(const QString& path)
{
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return p.toLower();
#else
    return p;
#endif
}

struct JournalEntry {
    QString path;
    QString prefix;
    QString stamp;  // "%Y%m%d_%H%M%S"
    QDateTime modified;
    qint64 size = 0;
};

}  // namespace

JournalPruneResult prune_snapshot_journal(const QString& folder, const QStringList& keep, const JournalLimits& limits)
{
    JournalPruneResult result;
    static const QRegularExpression name(QStringLiteral("^(history|scene_history)_(\\d{8}_\\d{6})\\.json$"));
    std::vector<JournalEntry> entries;
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : infos) {
        const QRegularExpressionMatch m = name.match(info.fileName());
        if (m.hasMatch())
            entries.push_back(
                {info.absoluteFilePath(), m.captured(1), m.captured(2), info.lastModified(), info.size()});
    }
    std::sort(entries.begin(), entries.end(), [](const JournalEntry& a, const JournalEntry& b) {
        if (a.stamp != b.stamp)
            return a.stamp > b.stamp;
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.path > b.path;
    });

    QSet<QString> kept;
    for (const QString& path : keep)
        kept.insert(path_key(path));
    QSet<QString> newest_seen;  // prefixes whose newest file has been met
    int trail_files = 0;
    qint64 trail_bytes = 0;
    bool trail_open = true;
    for (const JournalEntry& e : entries) {
        const bool newest = !newest_seen.contains(e.prefix);
        newest_seen.insert(e.prefix);
        if (kept.contains(path_key(e.path)))
            continue;
        if (newest) {
            ++trail_files;
            trail_bytes += e.size;
            continue;
        }
        if (trail_open && trail_files < limits.trail_files && trail_bytes + e.size <= limits.trail_bytes) {
            ++trail_files;
            trail_bytes += e.size;
            continue;
        }
        trail_open = false;
        if (QFile::remove(e.path))
            ++result.removed;
        else
            result.failed << e.path;
    }
    return result;
}

}  // namespace cq
