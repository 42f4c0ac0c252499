// The keys of an open document's records. A record gets a key when it
// enters the document (a load, an insert, a paste, a new scene or set-up),
// and the key goes with it through every insert, removal and move the
// editing views make, and with the undo states that hold it. Whatever has to
// follow a record — a job made for it — finds it by its key while positions
// and contents change, so two records with the same content are never taken
// one for the other. Keys live in memory only: the files never see them.
//  - RecordKeys: the keys of one list in order, for a scene list also the
//    keys of each scene's camera set-ups; immutable, shared by the workspace,
//    its undo states and the copies handed to worker threads;
//  - KeyedRecords: a record list together with its keys, as one part of the
//    program holds it;
//  - RecordFollower: what the workspace tells the one who follows records
//    through the documents (the jobs): a document that came from outside the
//    views' own edits, and each write of a document.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cq {

using RecordKey = std::uint64_t;  // 0: no record

class RecordKeys {
public:
    RecordKeys() = default;
    // `setups`: one list per record when `with_setups` (a scene list), else empty.
    RecordKeys(std::vector<RecordKey> keys, std::vector<std::vector<RecordKey>> setups, bool with_setups);

    // A new key for every record of `list`; with `with_setups` (a scene
    // list) for every camera set-up of each record too.
    static std::shared_ptr<const RecordKeys> fresh(const Json* list, bool with_setups);

    int size() const { return static_cast<int>(keys_.size()); }
    bool has_setups() const { return with_setups_; }
    // 0 outside the list.
    RecordKey at(int position) const;
    RecordKey setup_at(int position, int setup) const;
    // -1 when the key is not one of the list's.
    int position_of(RecordKey key) const;
    // The scene's and the set-up's position of a set-up key; {-1, -1} when
    // it is not one of the list's.
    std::pair<int, int> setup_position_of(RecordKey key) const;
    // Where the record `key` stands, and with `setup` where that set-up of it
    // stands in it ({record, -1} without): {-1, -1} once either is gone.
    std::pair<int, int> place_of(RecordKey key, RecordKey setup = 0) const;
    // One key per record of `list` (and per set-up, for a scene list).
    bool fits(const Json* list) const;
    // Every record's and every set-up's key.
    std::vector<RecordKey> all() const;

    // The keys after the list was rearranged into `list`: `source[i]` is the
    // position before of the record now at i, or -1 for a record new to the
    // list, which gets a new key (and new keys for its set-ups). A moved
    // record keeps its set-ups' keys.
    // `setup_sources[i]`, when given, does the same for the set-ups of the
    // record now at i over those of the record it continues.
    std::shared_ptr<const RecordKeys> rearranged(const std::vector<int>& source, const Json* list,
                                                 const std::vector<std::vector<int>>* setup_sources = nullptr) const;
    // The record at `position` takes `key` back (a record cut and pasted
    // again), unless the list holds that key already: then unchanged.
    std::shared_ptr<const RecordKeys> given(int position, RecordKey key) const;
    // The keys after the set-ups of the scene at `scene` were rearranged
    // (`source` as above, over that scene's set-ups).
    std::shared_ptr<const RecordKeys> setups_rearranged(int scene, const std::vector<int>& source) const;

private:
    std::vector<RecordKey> keys_;
    std::vector<std::vector<RecordKey>> setups_;
    bool with_setups_ = false;
    std::unordered_map<RecordKey, int> index_;
    std::unordered_map<RecordKey, std::pair<int, int>> setup_index_;
};

// What `source` is (see RecordKeys::rearranged) after the usual list edits
// of a list of `count` records.
std::vector<int> source_after_insert(int count, int at, int inserted = 1);
std::vector<int> source_after_remove(int count, int at, int removed = 1);
// The record at `from` taken out and put back at `to` (the ones between shift by one).
std::vector<int> source_after_move(int count, int from, int to);
std::vector<int> source_after_swap(int count, int a, int b);

// A record list as one part of the program holds it: its content (the list,
// or the object holding it) and the keys of its records. No keys: records no
// open document holds (a file read on its own), found by their content.
struct KeyedRecords {
    KeyedRecords() = default;
    // Records without keys convert: they are found by content.
    KeyedRecords(std::shared_ptr<const Json> records, std::shared_ptr<const RecordKeys> record_keys = nullptr)
        : content(std::move(records)), keys(std::move(record_keys))
    {}
    std::shared_ptr<const Json> content;
    std::shared_ptr<const RecordKeys> keys;
    explicit operator bool() const { return static_cast<bool>(content); }
};

// The one who follows records through the open documents (the jobs made for
// them); the workspace tells it what it cannot see for itself. Called on the
// GUI thread.
class RecordFollower {
public:
    virtual ~RecordFollower() = default;
    // The document of `kind` (file `path`) came from outside the views' own
    // edits — a load, a reload, an undo across keys made anew — and its
    // records have `keys`. Fresh keys (`carried` false): what followed the
    // old ones finds them again by content. Keys carried over from the
    // records they continue (the same file read again): what follows a
    // record still follows it, and only what followed nothing yet is found
    // by content.
    virtual void records_replaced(const QString& kind, const QString& path, const Json& document,
                                  const RecordKeys& keys, bool carried) = 0;
    // The document is about to be written to `path` as `document`, whose
    // records have `keys`: what to do once the file holds it, run with the
    // file's lock still held (on whichever thread writes it). Empty when
    // there is nothing to do.
    virtual std::function<void()> on_written(const QString& kind, const QString& path, const Json& document,
                                             const RecordKeys& keys) = 0;
    // What the follower still owes for the writes made so far is done
    // before this returns (the way out, whatever road it takes).
    virtual void finish_following() {}
};

}  // namespace cq
