/*
 * Gives the records of a list, and optionally the camera set-ups inside them, number keys that
 * stay with them when positions change. A RecordKeys holds the keys in list order along with
 * reverse maps for lookup, both set up by its constructor. Edits leave the object as it is and
 * return a new one, in which kept entries carry their old keys and added ones draw from next_key.
 * The source_after functions describe an edit as a list that names, for each new position, the old
 * position or -1; rearranged and setups_rearranged take that form. Key 0 stands for no key.
 */
#include "workspace/record_keys.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace cq {
namespace {

// Incrementing before the return makes the first key 1 and leaves 0 free. The counter is shared by
// all lists, so keys drawn for different lists differ too, and being atomic it also serves
// concurrent callers.
RecordKey next_key()
{
    static std::atomic<RecordKey> counter{0};
    return ++counter;
}

std::vector<RecordKey> fresh_setup_keys(const Json& record)
{
    std::vector<RecordKey> keys;
    const Json* setups = record.is_object() ? json_find(record, "camera_setups") : nullptr;
    if (setups && setups->is_array()) {
        keys.reserve(setups->size());
        for (size_t i = 0; i < setups->size(); ++i)
            keys.push_back(next_key());
    }
    return keys;
}

size_t setup_count(const Json& record)
{
    const Json* setups = record.is_object() ? json_find(record, "camera_setups") : nullptr;
    return setups && setups->is_array() ? setups->size() : 0;
}

}  // namespace

RecordKeys::RecordKeys(std::vector<RecordKey> keys, std::vector<std::vector<RecordKey>> setups, bool with_setups)
    : keys_(std::move(keys)), setups_(std::move(setups)), with_setups_(with_setups)
{
    // Brings `setups_` to exactly one entry per record, padding with empty ones. fits relies on
    // this when it indexes `setups_` by record position.
    if (with_setups_)
        setups_.resize(keys_.size());
    else
        setups_.clear();
    index_.reserve(keys_.size());
    // emplace keeps the first entry for a repeated key, so position_of answers the lowest position
    // that holds it.
    for (size_t i = 0; i < keys_.size(); ++i)
        index_.emplace(keys_[i], static_cast<int>(i));
    for (size_t s = 0; s < setups_.size(); ++s) {
        for (size_t c = 0; c < setups_[s].size(); ++c)
            setup_index_.emplace(setups_[s][c], std::make_pair(static_cast<int>(s), static_cast<int>(c)));
    }
}

// A null list or one that is not an array gives an empty key set, not a null pointer.
std::shared_ptr<const RecordKeys> RecordKeys::fresh(const Json* list, bool with_setups)
{
    std::vector<RecordKey> keys;
    std::vector<std::vector<RecordKey>> setups;
    if (list && list->is_array()) {
        keys.reserve(list->size());
        for (const Json& record : *list) {
            keys.push_back(next_key());
            if (with_setups)
                setups.push_back(fresh_setup_keys(record));
        }
    }
    return std::make_shared<RecordKeys>(std::move(keys), std::move(setups), with_setups);
}

RecordKey RecordKeys::at(int position) const
{
    return position >= 0 && position < size() ? keys_[static_cast<size_t>(position)] : 0;
}

RecordKey RecordKeys::setup_at(int position, int setup) const
{
    if (!with_setups_ || position < 0 || position >= static_cast<int>(setups_.size()))
        return 0;
    const std::vector<RecordKey>& own = setups_[static_cast<size_t>(position)];
    return setup >= 0 && setup < static_cast<int>(own.size()) ? own[static_cast<size_t>(setup)] : 0;
}

int RecordKeys::position_of(RecordKey key) const
{
    const auto it = key ? index_.find(key) : index_.end();
    return it == index_.end() ? -1 : it->second;
}

std::pair<int, int> RecordKeys::setup_position_of(RecordKey key) const
{
    const auto it = key ? setup_index_.find(key) : setup_index_.end();
    return it == setup_index_.end() ? std::make_pair(-1, -1) : it->second;
}

// A set-up counts only inside the record that `key` names: if the set-up sits in scene 2 but `key`
// belongs to scene 1, the answer is (-1, -1). Without a set-up the second number is -1 and the
// first is the record's position.
std::pair<int, int> RecordKeys::place_of(RecordKey key, RecordKey setup) const
{
    if (!setup)
        return {position_of(key), -1};
    const std::pair<int, int> at = setup_position_of(setup);
    return at.first >= 0 && at.first == position_of(key) ? at : std::make_pair(-1, -1);
}

// Compares counts only, of records and of set-ups per record. A list whose records were merely
// reordered can still fit, so a true answer does not prove that the keys belong to the same
// records.
bool RecordKeys::fits(const Json* list) const
{
    const size_t n = list && list->is_array() ? list->size() : 0;
    if (n != keys_.size())
        return false;
    if (!with_setups_)
        return true;
    for (size_t i = 0; i < n; ++i) {
        if (setup_count((*list)[i]) != setups_[i].size())
            return false;
    }
    return true;
}

std::vector<RecordKey> RecordKeys::all() const
{
    std::vector<RecordKey> out = keys_;
    for (const std::vector<RecordKey>& own : setups_)
        out.insert(out.end(), own.begin(), own.end());
    return out;
}

// With keys 5, 6, 7 and source {2, -1, 0} the result holds 7, a new key and 5. An old position out
// of range counts as new, like -1. `list` must be the list after the edit, because it is read at
// the new position.
std::shared_ptr<const RecordKeys> RecordKeys::rearranged(const std::vector<int>& source, const Json* list,
                                                         const std::vector<std::vector<int>>* setup_sources) const
{
    std::vector<RecordKey> keys;
    std::vector<std::vector<RecordKey>> setups;
    keys.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        const int from = source[i];
        const bool kept = from >= 0 && from < size();
        keys.push_back(kept ? keys_[static_cast<size_t>(from)] : next_key());
        if (!with_setups_)
            continue;
        const bool has_old_setups = kept && static_cast<size_t>(from) < setups_.size();
        // The outer index of `setup_sources` is the record's new position, while the numbers
        // inside are positions among the set-ups it had before.
        if (has_old_setups && setup_sources && i < setup_sources->size()) {
            const std::vector<RecordKey>& before = setups_[static_cast<size_t>(from)];
            std::vector<RecordKey> now;
            for (const int s : (*setup_sources)[i])
                now.push_back(s >= 0 && s < static_cast<int>(before.size()) ? before[static_cast<size_t>(s)]
                                                                            : next_key());
            setups.push_back(std::move(now));
        } else if (has_old_setups) {
            // Without set-up sources a kept record takes its set-up keys over whole, without a
            // look at `list`, so this suits only edits that leave its set-ups alone.
            setups.push_back(setups_[static_cast<size_t>(from)]);
        } else {
            setups.push_back(list && list->is_array() && i < list->size() ? fresh_setup_keys((*list)[i])
                                                                          : std::vector<RecordKey>{});
        }
    }
    return std::make_shared<RecordKeys>(std::move(keys), std::move(setups), with_setups_);
}

// Returns an unchanged copy when the key is 0, the position is out of range or a record already
// holds the key; the last test keeps record keys unique.
std::shared_ptr<const RecordKeys> RecordKeys::given(int position, RecordKey key) const
{
    auto copy = std::make_shared<RecordKeys>(*this);
    if (!key || position < 0 || position >= size() || position_of(key) >= 0)
        return copy;
    // The old key has to leave the index before it is overwritten in `keys_`, or position_of would
    // go on finding a record by a key it no longer has.
    copy->index_.erase(copy->keys_[static_cast<size_t>(position)]);
    copy->keys_[static_cast<size_t>(position)] = key;
    copy->index_[key] = position;
    return copy;
}

// Replaces the set-up keys of one scene; record keys and the other scenes' set-up keys carry over.
// An unusable scene position gives a plain copy.
std::shared_ptr<const RecordKeys> RecordKeys::setups_rearranged(int scene, const std::vector<int>& source) const
{
    std::vector<std::vector<RecordKey>> setups = setups_;
    if (!with_setups_ || scene < 0 || scene >= static_cast<int>(setups.size()))
        return std::make_shared<RecordKeys>(*this);
    const std::vector<RecordKey>& before = setups_[static_cast<size_t>(scene)];
    std::vector<RecordKey> now;
    now.reserve(source.size());
    for (const int from : source)
        now.push_back(from >= 0 && from < static_cast<int>(before.size()) ? before[static_cast<size_t>(from)]
                                                                          : next_key());
    setups[static_cast<size_t>(scene)] = std::move(now);
    return std::make_shared<RecordKeys>(keys_, std::move(setups), true);
}

// For count 3, at 1 and inserted 2 this gives {0, -1, -1, 1, 2}. A position past the end appends,
// and a negative one inserts at the front.
std::vector<int> source_after_insert(int count, int at, int inserted)
{
    std::vector<int> source;
    source.reserve(static_cast<size_t>(std::max(0, count + inserted)));
    for (int i = 0; i < at && i < count; ++i)
        source.push_back(i);
    for (int i = 0; i < inserted; ++i)
        source.push_back(-1);
    for (int i = std::max(0, at); i < count; ++i)
        source.push_back(i);
    return source;
}

// For count 5, at 1 and removed 2 this gives {0, 3, 4}. A range that reaches past the end drops
// just the positions that exist.
std::vector<int> source_after_remove(int count, int at, int removed)
{
    std::vector<int> source;
    for (int i = 0; i < count; ++i) {
        if (i < at || i >= at + removed)
            source.push_back(i);
    }
    return source;
}

// `to` is the position after the move, since the entry is taken out first: count 4, from 0, to 2
// gives {1, 2, 0, 3}. `to` is clamped to the list, and a `from` out of range leaves the order as
// it was.
std::vector<int> source_after_move(int count, int from, int to)
{
    std::vector<int> source;
    for (int i = 0; i < count; ++i) {
        if (i != from)
            source.push_back(i);
    }
    if (from >= 0 && from < count) {
        const int at = std::clamp(to, 0, static_cast<int>(source.size()));
        source.insert(source.begin() + at, from);
    }
    return source;
}

// When either position is out of range nothing is swapped and the unchanged order comes back.
std::vector<int> source_after_swap(int count, int a, int b)
{
    std::vector<int> source;
    for (int i = 0; i < count; ++i)
        source.push_back(i);
    if (a >= 0 && a < count && b >= 0 && b < count)
        std::swap(source[static_cast<size_t>(a)], source[static_cast<size_t>(b)]);
    return source;
}

}  // namespace cq
