#include "workspace/record_pairing.h"

#include "data/reference_tracker.h"
#include "workspace/documents.h"
#include "workspace/resource_indexes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace cq {
namespace {

// Closeness is only weighed between this many records of a stretch on each
// side's product; a larger stretch is paired by its order and places alone.
constexpr size_t MAX_CLOSENESS_CELLS = 40000;
// The order of alike records is aligned in full up to this many cells, and
// by their common start and end beyond.
constexpr size_t MAX_ALIGNMENT_CELLS = 4000000;
// How close a reworded record stays to its old text, and by how much it must
// be closer to it than to any other for the pairing to be clear.
constexpr double CLOSE_ENOUGH = 0.5;
constexpr double CLEAR_MARGIN = 0.1;

QString text_of(const Json& record, const char* key)
{
    const Json* value = record.is_object() ? json_find(record, key) : nullptr;
    if (!value || value->is_null())
        return QString();
    return trim_unicode(value->is_string() ? qs(value->get<std::string>()) : value_text(*value));
}

// What a generation writes into a record (media paths, the final prompts)
// says nothing of which record it is.
bool written_by_generation(const std::string& key)
{
    const auto ends_with = [&key](const char* tail) {
        const size_t n = std::char_traits<char>::length(tail);
        return key.size() >= n && key.compare(key.size() - n, n, tail) == 0;
    };
    return ends_with("_path") || key.find("final") != std::string::npos || key.find("finnal") != std::string::npos;
}

// Every field of a record but its identity and what generations write, as one text.
QString other_fields_text(const Json& record, std::initializer_list<const char*> skipped)
{
    if (!record.is_object())
        return QString();
    QStringList parts;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const std::string& key = it.key();
        if (written_by_generation(key) ||
            std::any_of(skipped.begin(), skipped.end(), [&key](const char* s) { return key == s; }))
            continue;
        const QString text =
            it.value().is_string() ? trim_unicode(qs(it.value().get<std::string>())) : qs(it.value().dump());
        if (!text.isEmpty() && text != QLatin1String("null"))
            parts << qs(key) + QLatin1Char('=') + text;
    }
    return parts.join(QLatin1Char('\n'));
}

// A text's code-point pairs, line by line (a record's fields), sorted: two
// texts are as close as the pairs they share. A line of one character counts
// as itself.
std::vector<std::uint64_t> pairs_of(const QString& text)
{
    std::vector<std::uint64_t> out;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QVector<uint> points = line.toUcs4();
        if (points.size() == 1)
            out.push_back(points[0]);
        for (int i = 0; i + 1 < points.size(); ++i)
            out.push_back((static_cast<std::uint64_t>(points[i]) << 32) | points[i + 1]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

double closeness(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b)
{
    if (a.empty() || b.empty())
        return 0.0;
    size_t shared = 0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return 2.0 * static_cast<double>(shared) / static_cast<double>(a.size() + b.size());
}

class Pairing {
public:
    Pairing(const Json& before, const Json& after, const IdentityOf& identity_of)
    {
        const auto identities = [&identity_of](const Json& list, std::vector<RecordIdentity>& ids) {
            if (!list.is_array())
                return;
            ids.reserve(list.size());
            for (const Json& record : list)
                ids.push_back(identity_of(record));
        };
        identities(before, old_);
        identities(after, new_);
        old_to_new_.assign(old_.size(), -1);
        new_to_old_.assign(new_.size(), -1);
    }

    std::vector<int> source()
    {
        pair_unique(&RecordIdentity::who, false);
        pair_unique(&RecordIdentity::shown, true);
        // Of records that share an identity, one left on each side once the
        // others paired by what they show.
        pair_unique(&RecordIdentity::who, true);
        for (const auto& [from, to] : stretches())
            pair_stretch(from, to);
        return new_to_old_;
    }

private:
    using Place = std::pair<int, int>;  // old position, new position

    bool free_old(int o) const { return old_to_new_[static_cast<size_t>(o)] < 0; }
    bool free_new(int n) const { return new_to_old_[static_cast<size_t>(n)] < 0; }
    const RecordIdentity& old_id(int o) const { return old_[static_cast<size_t>(o)]; }
    const RecordIdentity& new_id(int n) const { return new_[static_cast<size_t>(n)]; }

    // Two records known by different identities are two records, however alike.
    bool may_pair(int o, int n) const
    {
        const QString& a = old_id(o).who;
        const QString& b = new_id(n).who;
        return a.isEmpty() || b.isEmpty() || a == b;
    }

    void pair(int o, int n)
    {
        old_to_new_[static_cast<size_t>(o)] = n;
        new_to_old_[static_cast<size_t>(n)] = o;
    }

    bool alike(int o, int n) const { return old_id(o).who == new_id(n).who && old_id(o).shown == new_id(n).shown; }

    // Records whose `field` is there once on each side (among the records
    // not paired yet, with `only_free`) pair.
    void pair_unique(QString RecordIdentity::*field, bool only_free)
    {
        const auto places = [&](const std::vector<RecordIdentity>& ids, bool old_side) {
            std::unordered_map<std::u16string, int> at;  // -2: more than once
            for (size_t i = 0; i < ids.size(); ++i) {
                const int p = static_cast<int>(i);
                if ((ids[i].*field).isEmpty() || (only_free && !(old_side ? free_old(p) : free_new(p))))
                    continue;
                const auto [it, fresh] = at.emplace((ids[i].*field).toStdU16String(), p);
                if (!fresh)
                    it->second = -2;
            }
            return at;
        };
        const std::unordered_map<std::u16string, int> olds = places(old_, true);
        const std::unordered_map<std::u16string, int> news = places(new_, false);
        for (const auto& [key, n] : news) {
            const auto it = olds.find(key);
            if (n >= 0 && it != olds.end() && it->second >= 0 && free_old(it->second) && free_new(n) &&
                may_pair(it->second, n))
                pair(it->second, n);
        }
    }

    // The pairs that keep their order on both sides (the longest such chain),
    // and between them the stretches of the two lists left to pair:
    // [old first, old end) and [new first, new end) as two places.
    std::vector<std::pair<Place, Place>> stretches() const
    {
        std::vector<Place> pairs;
        for (size_t o = 0; o < old_to_new_.size(); ++o) {
            if (old_to_new_[o] >= 0)
                pairs.emplace_back(static_cast<int>(o), old_to_new_[o]);
        }
        // The longest chain rising in new positions (pairs are in old order).
        std::vector<int> tails;  // index into pairs of the last of each chain length
        std::vector<int> before(pairs.size(), -1);
        for (size_t i = 0; i < pairs.size(); ++i) {
            const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[i].second, [&pairs](int t, int n) {
                return pairs[static_cast<size_t>(t)].second < n;
            });
            if (at != tails.begin())
                before[i] = *(at - 1);
            if (at == tails.end())
                tails.push_back(static_cast<int>(i));
            else
                *at = static_cast<int>(i);
        }
        std::vector<Place> chain;
        for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = before[static_cast<size_t>(i)])
            chain.push_back(pairs[static_cast<size_t>(i)]);
        std::reverse(chain.begin(), chain.end());
        chain.emplace_back(static_cast<int>(old_.size()), static_cast<int>(new_.size()));
        std::vector<std::pair<Place, Place>> out;
        Place last{-1, -1};
        for (const Place& next : chain) {
            out.push_back({{last.first + 1, next.first}, {last.second + 1, next.second}});
            last = next;
        }
        return out;
    }

    // `olds` = [first, end) of the old list, `news` the same of the new.
    void pair_stretch(Place olds, Place news)
    {
        std::vector<int> o_free;
        std::vector<int> n_free;
        for (int o = olds.first; o < olds.second; ++o) {
            if (free_old(o))
                o_free.push_back(o);
        }
        for (int n = news.first; n < news.second; ++n) {
            if (free_new(n))
                n_free.push_back(n);
        }
        if (o_free.empty() || n_free.empty())
            return;
        align_alike(o_free, n_free);
        pair_closest(olds, news);
        pair_in_place(olds, news);
    }

    // Alike records (nothing tells them apart) pair in their order.
    void align_alike(const std::vector<int>& o_free, const std::vector<int>& n_free)
    {
        size_t head = 0;
        while (head < o_free.size() && head < n_free.size() && alike(o_free[head], n_free[head])) {
            pair(o_free[head], n_free[head]);
            ++head;
        }
        size_t o_end = o_free.size();
        size_t n_end = n_free.size();
        while (o_end > head && n_end > head && alike(o_free[o_end - 1], n_free[n_end - 1])) {
            pair(o_free[o_end - 1], n_free[n_end - 1]);
            --o_end;
            --n_end;
        }
        const size_t rows = o_end - head;
        const size_t cols = n_end - head;
        if (rows == 0 || cols == 0 || rows * cols > MAX_ALIGNMENT_CELLS)
            return;
        // The longest common run of alike records, as a diff finds it.
        std::vector<int> length((rows + 1) * (cols + 1), 0);
        const auto cell = [cols](size_t r, size_t c) { return r * (cols + 1) + c; };
        for (size_t r = rows; r-- > 0;) {
            for (size_t c = cols; c-- > 0;) {
                length[cell(r, c)] = alike(o_free[head + r], n_free[head + c])
                                         ? length[cell(r + 1, c + 1)] + 1
                                         : std::max(length[cell(r + 1, c)], length[cell(r, c + 1)]);
            }
        }
        for (size_t r = 0, c = 0; r < rows && c < cols;) {
            if (alike(o_free[head + r], n_free[head + c])) {
                pair(o_free[head + r], n_free[head + c]);
                ++r;
                ++c;
            } else if (length[cell(r + 1, c)] >= length[cell(r, c + 1)]) {
                ++r;
            } else {
                ++c;
            }
        }
    }

    // A record pairs with the one closest to it where each is the other's
    // clearly closest, and close enough to be a rewording of it.
    void pair_closest(Place olds, Place news)
    {
        std::vector<int> os;
        std::vector<int> ns;
        for (int o = olds.first; o < olds.second; ++o) {
            if (free_old(o) && !old_id(o).shown.isEmpty())
                os.push_back(o);
        }
        for (int n = news.first; n < news.second; ++n) {
            if (free_new(n) && !new_id(n).shown.isEmpty())
                ns.push_back(n);
        }
        if (os.empty() || ns.empty() || os.size() * ns.size() > MAX_CLOSENESS_CELLS)
            return;
        std::vector<std::vector<std::uint64_t>> o_pairs;
        std::vector<std::vector<std::uint64_t>> n_pairs;
        for (const int o : os)
            o_pairs.push_back(pairs_of(old_id(o).shown));
        for (const int n : ns)
            n_pairs.push_back(pairs_of(new_id(n).shown));
        std::vector<double> score(os.size() * ns.size(), 0.0);
        for (size_t r = 0; r < os.size(); ++r) {
            for (size_t c = 0; c < ns.size(); ++c)
                score[r * ns.size() + c] = may_pair(os[r], ns[c]) ? closeness(o_pairs[r], n_pairs[c]) : 0.0;
        }
        // The best and the runner-up of a row or a column.
        struct Best {
            size_t at = 0;
            double best = -1.0;
            double second = -1.0;
            void see(size_t i, double s)
            {
                if (s > best) {
                    second = best;
                    best = s;
                    at = i;
                } else if (s > second) {
                    second = s;
                }
            }
            bool clear() const { return best >= CLOSE_ENOUGH && best - std::max(second, 0.0) >= CLEAR_MARGIN; }
        };
        std::vector<Best> rows(os.size());
        std::vector<Best> cols(ns.size());
        for (size_t r = 0; r < os.size(); ++r) {
            for (size_t c = 0; c < ns.size(); ++c) {
                rows[r].see(c, score[r * ns.size() + c]);
                cols[c].see(r, score[r * ns.size() + c]);
            }
        }
        for (size_t r = 0; r < os.size(); ++r) {
            const size_t c = rows[r].at;
            if (rows[r].clear() && cols[c].clear() && cols[c].at == r)
                pair(os[r], ns[c]);
        }
    }

    // A stretch that kept its length and its numbers, with nothing in it
    // paired out of its place, is the same stretch edited: its records pair
    // place by place.
    void pair_in_place(Place olds, Place news)
    {
        const int length = olds.second - olds.first;
        if (length != news.second - news.first)
            return;
        for (int k = 0; k < length; ++k) {
            const int o = olds.first + k;
            const int n = news.first + k;
            if (old_id(o).number != new_id(n).number)
                return;
            const int paired = old_to_new_[static_cast<size_t>(o)];
            if ((paired >= 0 && paired != n) || (paired < 0 && !free_new(n)))
                return;
        }
        for (int k = 0; k < length; ++k) {
            const int o = olds.first + k;
            const int n = news.first + k;
            if (free_old(o) && free_new(n) && may_pair(o, n))
                pair(o, n);
        }
    }

    std::vector<RecordIdentity> old_;
    std::vector<RecordIdentity> new_;
    std::vector<int> old_to_new_;
    std::vector<int> new_to_old_;
};

}  // namespace

std::vector<int> rewritten_source(const Json& before, const Json& after, const IdentityOf& identity_of)
{
    return Pairing(before, after, identity_of).source();
}

std::vector<int> rewritten_source(const QString& kind, const Json& before, const Json& after)
{
    return rewritten_source(before, after, [&kind](const Json& record) { return record_identity(kind, record); });
}

QStringList shot_shown_fields(const Json& shot)
{
    QStringList fields;
    for (const char* key : {"img_prompt", "video_prompt", "scene_name"})
        fields << trim_unicode(json_str(shot, key));
    return fields;
}

RecordIdentity record_identity(const QString& kind, const Json& record)
{
    RecordIdentity id;
    if (kind == KIND_STORYBOARD) {
        const Json* passage = record.is_object() ? json_find(record, "org_story_part") : nullptr;
        if (passage && json_truthy(*passage))
            id.who = _clean_name(value_str(*passage));
        const QStringList shown = shot_shown_fields(record);
        if (std::any_of(shown.begin(), shown.end(), [](const QString& f) { return !f.isEmpty(); }))
            id.shown = shown.join(QLatin1Char('\n'));
        id.number = text_of(record, "storyboard");
        if (id.number.isEmpty())
            id.number = text_of(record, "Storyboard");
        return id;
    }
    if (kind == KIND_SCENE) {
        id.who = scene_record_name(record);
        id.shown = other_fields_text(record, {"scene_name", "camera_setups"});
    } else if (kind == KIND_PROP) {
        id.who = prop_record_name(record);
        id.shown = other_fields_text(record, {"prop_name", "name"});
    } else {
        id.who = character_record_name(record);
        id.shown = other_fields_text(record, {"name", "role_name"});
    }
    return id;
}

RecordIdentity setup_identity(const Json& setup)
{
    RecordIdentity id;
    id.who = text_of(setup, "shot_id");
    id.shown = other_fields_text(setup, {"shot_id"});
    return id;
}

}  // namespace cq
