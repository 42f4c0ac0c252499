#include "workspace/json_merge.h"

#include "workspace/documents.h"
#include "workspace/json_tree_model.h"
#include "workspace/record_pairing.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

namespace cq {
namespace {

// How the records of one list pair across the sides: `mine_source[i]` is the
// base position of the record the text's record i continues, and
// `theirs_source[j]` that of the document's record j; -1 for a record new
// on that side.
struct RecordPairing {
    std::vector<int> mine_source;
    std::vector<int> theirs_source;
};

// Where the record lists of a document lie and how their records pair.
struct MergeLists {
    // The member of the root object holding the records; "" when the root is the list.
    std::string records_key;
    std::function<RecordPairing(const Json& base, const Json& mine, const Json& theirs)> records;
    // The list inside each record that merges the same way ("" for none);
    // `base_record`, `theirs_record`: the record's positions on those sides.
    std::string inner_key;
    std::function<RecordPairing(int base_record, int theirs_record, const Json& base, const Json& mine,
                                const Json& theirs)>
        inner;
};

bool same(const Json& a, const Json& b)
{
    if (a.is_number() && b.is_number())
        return a.is_number_float() == b.is_number_float() && a == b;
    if (a.type() != b.type())
        return false;
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i]))
                return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !same(x.value(), y.value()))
                return false;
        }
        return true;
    }
    return a == b;
}

// Absent (null) on both sides, or present on both with the same value.
bool same(const Json* a, const Json* b)
{
    return a && b ? same(*a, *b) : a == b;
}

std::optional<Json> held(const Json* value)
{
    return value ? std::optional<Json>(*value) : std::nullopt;
}

const Json* member(const Json& object, const std::string& key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

class Merger {
public:
    // What an object holds: the document's root (its record list), a record
    // of that list (its inner list) or a plain value.
    enum class Level { Root, Record, Plain };

    Merger(const MergeLists& lists, MergeSide prefer) : lists_(lists), prefer_(prefer) {}

    std::vector<MergeConflict> conflicts;
    // For each record of the document's list in the result, its position in
    // the document as it was (theirs), or -1 for one only the text has.
    std::optional<std::vector<int>> records_source;

    // Nothing: the value is absent from the result. `base_record` and
    // `theirs_record` locate a record of the list (Level::Record).
    std::optional<Json> value(const QString& where, const Json* base, const Json* mine, const Json* theirs,
                              Level level = Level::Plain, int base_record = -1, int theirs_record = -1)
    {
        if (same(mine, theirs))
            return held(mine);
        if (same(mine, base))
            return held(theirs);
        if (same(theirs, base))
            return held(mine);
        if (base && mine && theirs && base->is_object() && mine->is_object() && theirs->is_object())
            return members(where, *base, *mine, *theirs, level, base_record, theirs_record);
        return conflict(where, mine, theirs);
    }

    Json records(const QString& where, const Json& base, const Json& mine, const Json& theirs,
                 const RecordPairing& pairing, bool outer)
    {
        const auto source_at = [&base](const std::vector<int>& source, size_t i) {
            const int s = i < source.size() ? source[i] : -1;
            return s >= 0 && s < static_cast<int>(base.size()) ? s : -1;
        };
        // The record of each side that continues each base record (the first, should two claim one).
        const auto continued = [&](const std::vector<int>& source, size_t count) {
            std::vector<int> of(base.size(), -1);
            for (size_t i = 0; i < count; ++i) {
                const int s = source_at(source, i);
                if (s >= 0 && of[static_cast<size_t>(s)] < 0)
                    of[static_cast<size_t>(s)] = static_cast<int>(i);
            }
            return of;
        };
        const std::vector<int> mine_of = continued(pairing.mine_source, mine.size());
        const std::vector<int> theirs_of = continued(pairing.theirs_source, theirs.size());
        std::vector<Placed> placed;
        for (size_t i = 0; i < mine.size(); ++i) {
            const QString here = element_location(where, i);
            const int s = source_at(pairing.mine_source, i);
            if (s < 0 || mine_of[static_cast<size_t>(s)] != static_cast<int>(i)) {
                placed.push_back({mine[i], static_cast<int>(i), -1, -1});  // new in the text
                continue;
            }
            const Json& was = base[static_cast<size_t>(s)];
            const int j = theirs_of[static_cast<size_t>(s)];
            if (j < 0) {
                // Gone from the document since the opening: gone, unless the text changed it.
                if (same(was, mine[i]))
                    continue;
                if (std::optional<Json> kept = conflict(here, &mine[i], nullptr))
                    placed.push_back({std::move(*kept), static_cast<int>(i), -1, s});
                continue;
            }
            std::optional<Json> merged = value(here, &was, &mine[i], &theirs[static_cast<size_t>(j)],
                                               outer ? Level::Record : Level::Plain, s, j);
            placed.push_back({merged ? std::move(*merged) : mine[i], static_cast<int>(i), j, s});
        }
        // A record new in the document since the opening stays; one the text
        // removed is gone, unless the document changed it since (a result
        // landed in it): then the user is asked.
        for (size_t j = 0; j < theirs.size(); ++j) {
            const int s = source_at(pairing.theirs_source, j);
            if (s < 0 || theirs_of[static_cast<size_t>(s)] != static_cast<int>(j)) {
                placed.push_back({theirs[j], -1, static_cast<int>(j), -1});
            } else if (mine_of[static_cast<size_t>(s)] < 0 && !same(base[static_cast<size_t>(s)], theirs[j])) {
                if (std::optional<Json> kept = conflict(element_location(where, j), nullptr, &theirs[j]))
                    placed.push_back({std::move(*kept), -1, static_cast<int>(j), s});
            }
        }
        // The order of the side that rearranged the records, the text's when
        // both did; a record only the other side holds follows the record it
        // followed there.
        const auto rearranged = [&placed](int Placed::*side) {
            std::vector<std::pair<int, int>> order;  // (place on that side, base position)
            for (const Placed& p : placed) {
                if (p.mine >= 0 && p.theirs >= 0)
                    order.emplace_back(p.*side, p.base);
            }
            std::sort(order.begin(), order.end());
            return !std::is_sorted(order.begin(), order.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
        };
        const bool by_theirs = !rearranged(&Placed::mine) && rearranged(&Placed::theirs);
        const std::vector<Placed> woven = by_theirs ? weave(std::move(placed), &Placed::theirs, &Placed::mine)
                                                    : weave(std::move(placed), &Placed::mine, &Placed::theirs);
        Json list = Json::array();
        if (outer)
            records_source.emplace();
        for (const Placed& p : woven) {
            list.push_back(p.value);
            if (outer)
                records_source->push_back(p.theirs);
        }
        return list;
    }

private:
    // A record of the result: its place in the text and in the document (-1
    // where that side does not hold it) and the base record it continues.
    struct Placed {
        Json value;
        int mine = -1;
        int theirs = -1;
        int base = -1;
    };

    // The records in the order of `side`; each one only `other` holds after
    // the record it follows there (first when none).
    static std::vector<Placed> weave(std::vector<Placed> records, int Placed::*side, int Placed::*other)
    {
        std::vector<Placed> out;
        std::vector<Placed> rest;
        for (Placed& p : records)
            (p.*side >= 0 ? out : rest).push_back(std::move(p));
        const auto by = [](int Placed::*place) {
            return [place](const Placed& a, const Placed& b) { return a.*place < b.*place; };
        };
        std::stable_sort(out.begin(), out.end(), by(side));
        std::stable_sort(rest.begin(), rest.end(), by(other));
        for (Placed& p : rest) {
            size_t at = 0;
            for (int before = p.*other - 1; before >= 0 && at == 0; --before) {
                for (size_t k = 0; k < out.size(); ++k) {
                    if (out[k].*other == before) {
                        at = k + 1;
                        break;
                    }
                }
            }
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::move(p));
        }
        return out;
    }

    Json members(const QString& where, const Json& base, const Json& mine, const Json& theirs, Level level,
                 int base_record, int theirs_record)
    {
        const auto is_list = [](const Json* v) { return v && v->is_array(); };
        Json out = Json::object();
        for (auto it = mine.begin(); it != mine.end(); ++it) {
            const std::string& key = it.key();
            const QString here = member_location(where, key);
            const Json* was = member(base, key);
            const Json* now = member(theirs, key);
            std::optional<Json> merged;
            if (is_list(was) && it->is_array() && is_list(now) && level == Level::Root && key == lists_.records_key &&
                !key.empty())
                merged = records(here, *was, *it, *now, lists_.records(*was, *it, *now), true);
            else if (is_list(was) && it->is_array() && is_list(now) && level == Level::Record &&
                     key == lists_.inner_key && !key.empty() && lists_.inner)
                merged =
                    records(here, *was, *it, *now, lists_.inner(base_record, theirs_record, *was, *it, *now), false);
            else
                merged = value(here, was, &*it, now);
            if (merged)
                out[key] = std::move(*merged);
        }
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            if (mine.contains(it.key()))
                continue;
            if (std::optional<Json> merged =
                    value(member_location(where, it.key()), member(base, it.key()), nullptr, &*it))
                out[it.key()] = std::move(*merged);
        }
        return out;
    }

    std::optional<Json> conflict(const QString& where, const Json* mine, const Json* theirs)
    {
        conflicts.push_back({where, held(mine), held(theirs)});
        return prefer_ == MergeSide::Mine ? held(mine) : held(theirs);
    }

    const MergeLists& lists_;
    MergeSide prefer_;
};

MergeOutcome merge_json(const Json& base, const Json& mine, const Json& theirs, const MergeLists& lists,
                        MergeSide prefer)
{
    Merger merger(lists, prefer);
    const QString root = QStringLiteral("root");
    MergeOutcome outcome;
    if (lists.records_key.empty() && base.is_array() && mine.is_array() && theirs.is_array()) {
        outcome.merged = merger.records(root, base, mine, theirs, lists.records(base, mine, theirs), true);
    } else {
        std::optional<Json> merged = merger.value(root, &base, &mine, &theirs, Merger::Level::Root);
        outcome.merged = merged ? std::move(*merged) : Json();
    }
    outcome.conflicts = std::move(merger.conflicts);
    outcome.records_source = std::move(merger.records_source);
    return outcome;
}

// For each record of `theirs`, the base position of the record with its key;
// nothing where the keys cannot tell: not known, or none of the base's left
// (the list got new keys).
std::optional<std::vector<int>> source_by_keys(const RecordKeys* base_keys, const Json& base,
                                               const RecordKeys* theirs_keys, const Json& theirs)
{
    if (!base_keys || !theirs_keys || !base_keys->fits(&base) || !theirs_keys->fits(&theirs))
        return std::nullopt;
    std::vector<int> source(theirs.size(), -1);
    bool any = false;
    for (size_t j = 0; j < theirs.size(); ++j) {
        source[j] = base_keys->position_of(theirs_keys->at(static_cast<int>(j)));
        any = any || source[j] >= 0;
    }
    if (!any && !base.empty() && !theirs.empty())
        return std::nullopt;
    return source;
}

// The same for the set-ups of the base's scene `base_scene` in the document's scene `theirs_scene`.
std::optional<std::vector<int>> setup_source_by_keys(const RecordKeys* base_keys, int base_scene, const Json& base,
                                                     const RecordKeys* theirs_keys, int theirs_scene,
                                                     const Json& theirs)
{
    if (!base_keys || !theirs_keys || !base_keys->has_setups() || !theirs_keys->has_setups())
        return std::nullopt;
    std::vector<int> source(theirs.size(), -1);
    bool any = false;
    for (size_t s = 0; s < theirs.size(); ++s) {
        const RecordKey key = theirs_keys->setup_at(theirs_scene, static_cast<int>(s));
        const std::pair<int, int> was = base_keys->setup_position_of(key);
        if (key && was.first == base_scene) {
            source[s] = was.second;
            any = true;
        }
    }
    if (!any && !base.empty() && !theirs.empty())
        return std::nullopt;
    return source;
}

MergeLists document_lists(const QString& kind, bool list_form, std::shared_ptr<const RecordKeys> base_keys,
                          std::shared_ptr<const RecordKeys> theirs_keys)
{
    MergeLists lists;
    lists.records_key = list_form ? std::string() : document_list_key(kind).toStdString();
    lists.records = [kind, base_keys, theirs_keys](const Json& base, const Json& mine, const Json& theirs) {
        RecordPairing pairing;
        pairing.mine_source = rewritten_source(kind, base, mine);
        std::optional<std::vector<int>> keyed = source_by_keys(base_keys.get(), base, theirs_keys.get(), theirs);
        pairing.theirs_source = keyed ? std::move(*keyed) : rewritten_source(kind, base, theirs);
        return pairing;
    };
    if (kind == KIND_SCENE) {
        lists.inner_key = "camera_setups";
        lists.inner = [base_keys, theirs_keys](int base_scene, int theirs_scene, const Json& base, const Json& mine,
                                               const Json& theirs) {
            RecordPairing pairing;
            pairing.mine_source = rewritten_source(base, mine, setup_identity);
            std::optional<std::vector<int>> keyed =
                setup_source_by_keys(base_keys.get(), base_scene, base, theirs_keys.get(), theirs_scene, theirs);
            pairing.theirs_source = keyed ? std::move(*keyed) : rewritten_source(base, theirs, setup_identity);
            return pairing;
        };
    }
    return lists;
}

}  // namespace

ViewedDocument viewed_document(const Workspace& workspace, const QString& kind)
{
    ViewedDocument viewed;
    const OpenDocument& open = workspace.document(kind);
    if (!open.data)
        return viewed;
    if (open.is_list_format) {
        const Json* records = workspace.records(kind);
        viewed.shown = records ? *records : Json::array();
    } else {
        viewed.shown = *open.data;
    }
    viewed.keys = workspace.record_keys(kind);
    return viewed;
}

MergeOutcome merge_viewed_text(const QString& kind, bool list_form, const ViewedDocument& base, const Json& mine,
                               const ViewedDocument& theirs, MergeSide prefer)
{
    return merge_json(base.shown, mine, theirs.shown, document_lists(kind, list_form, base.keys, theirs.keys), prefer);
}

}  // namespace cq
