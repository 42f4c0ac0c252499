#include "workspace/record_pairing.h"

#include "data/reference_tracker.h"
#include "workspace/documents.h"
#include "workspace/resource_indexes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

namespace cq {
namespace {

// Below this likeness two records are two records: a rewording stays well
// above it, two shots of one scene that share only its common words below.
constexpr double FLOOR = 0.4;
// A pair is sure wherever it moved when its likeness beats every other open
// pairing of either of its records by this much, and by this share of itself.
constexpr double CLEAR_MARGIN = 0.1;
constexpr double CLEAR_SHARE = 0.15;
// An aligned pair is not made when another alignment of its records comes
// within this much of the best, or when one of them is closer than this to
// another record of its stretch.
constexpr double TOLD_MARGIN = 0.1;
// Equal numbers break ties between otherwise equal alignments, nothing more.
constexpr double NUMBER_TIE = 1e-3;
// Fields that say little weigh in as if they weighed this much: a shot alike
// only in its scene's name is not alike.
constexpr double LEAST_WEIGHT = 1.5;
// A code-point pair held by more old records than this is too common to find
// candidates by (it still counts in the likeness).
constexpr size_t COMMON_PAIR = 64;
// A record with fewer rare pairs than this also looks for candidates by its
// rarest pairs among the records this near to where it would stand.
constexpr int RAREST_PAIRS = 4;
constexpr int NEAR_WINDOW = 64;
// Candidates weighed in full for each new record.
constexpr size_t CANDIDATES = 10;
// Alike records (nothing tells them apart) are candidates of the alike
// records this many occurrences either side of their own rank.
constexpr int ALIKE_WINDOW = 2;

// Weights of what a record says: a shot's passage says who it is, its
// prompts what it shows, its scene and characters what many shots share.
constexpr double PASSAGE_WEIGHT = 3.0;
constexpr double NAME_WEIGHT = 2.0;

QString text_of(const Json& record, const char* key)
{
    const Json* value = record.is_object() ? json_find(record, key) : nullptr;
    if (!value || value->is_null())
        return QString();
    return trim_unicode(value->is_string() ? qs(value->get<std::string>()) : value_text(*value));
}

// What a generation writes (media paths, the final prompts) or a path tool
// rewrites (reference pictures) says nothing of which record it is.
bool written_by_tools(const std::string& key)
{
    const auto ends_with = [&key](const char* tail) {
        const size_t n = std::char_traits<char>::length(tail);
        return key.size() >= n && key.compare(key.size() - n, n, tail) == 0;
    };
    return ends_with("_path") || ends_with("_paths") || ends_with("images") || key.find("final") != std::string::npos ||
           key.find("finnal") != std::string::npos;
}

// The texts a value holds, one per line: strings as they stand, numbers and
// truth values in their text form, lists and maps by their members (but
// what tools write into them).
void collect_texts(const Json& value, QStringList& out)
{
    if (value.is_string()) {
        const QString text = trim_unicode(qs(value.get<std::string>()));
        if (!text.isEmpty())
            out << text;
    } else if (value.is_array()) {
        for (const Json& item : value)
            collect_texts(item, out);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!written_by_tools(it.key()))
                collect_texts(it.value(), out);
        }
    } else if (!value.is_null()) {
        out << value_text(value);
    }
}

QString texts_of(const Json* value)
{
    QStringList out;
    if (value)
        collect_texts(*value, out);
    return out.join(QLatin1Char('\n'));
}

void add_field(RecordIdentity& id, const char* name, const QString& text, double weight)
{
    id.fields.push_back({QString::fromLatin1(name), text, weight});
}

// Every member of a record but those named and those tools write, each a field.
void add_other_fields(RecordIdentity& id, const Json& record, std::initializer_list<const char*> skipped)
{
    if (!record.is_object())
        return;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const std::string& key = it.key();
        if (written_by_tools(key) ||
            std::any_of(skipped.begin(), skipped.end(), [&key](const char* s) { return key == s; }))
            continue;
        id.fields.push_back({qs(key), texts_of(&it.value()), 1.0});
    }
}

// --- likeness ----------------------------------------------------------------------------------

// A code-point pair of one field, or a lone code point (a text of one).
using Token = std::uint64_t;
constexpr std::uint64_t LONE = (std::uint64_t{1} << 21) - 1;  // no code point is this

Token token(std::uint64_t field, std::uint64_t first, std::uint64_t second)
{
    return field << 42 | first << 21 | second;
}

struct FieldTokens {
    int field = 0;  // 0: who the record is
    double weight = 1.0;
    QString text;
    std::vector<std::pair<int, int>> tokens;  // (token, count), by token
    double mass = 0.0;                        // the rarity of all its tokens
};

struct Profile {
    std::vector<FieldTokens> fields;  // by field
    QString signature;                // all it says, to find records alike in everything
    QString number;
    bool who_shared = false;  // several records of its side have its who
};

struct Candidate {
    int o = -1;
    int n = -1;
    double likeness = 0.0;
    bool alike = false;
};

// The best total of a prefix of places, and which pair reached it (a
// Fenwick tree of maxima); of equal totals the one ending at the earlier new
// record wins, as a diff keeps the first of two alike lines.
class PrefixBest {
public:
    struct Best {
        double total = 0.0;
        int tie = 0;  // the new record it ends at
        int at = -1;  // the pair, -1 for none
    };

    explicit PrefixBest(int size) : best_(static_cast<size_t>(size) + 1) {}

    void raise(int place, const Best& b)
    {
        for (int i = place + 1; i < static_cast<int>(best_.size()); i += i & -i) {
            if (better(b, best_[static_cast<size_t>(i)]))
                best_[static_cast<size_t>(i)] = b;
        }
    }

    // The best of places [0, end).
    Best before(int end) const
    {
        Best out;
        for (int i = end; i > 0; i -= i & -i) {
            if (better(best_[static_cast<size_t>(i)], out))
                out = best_[static_cast<size_t>(i)];
        }
        return out;
    }

    static bool better(const Best& a, const Best& than)
    {
        if (a.at < 0)
            return false;
        return than.at < 0 || a.total > than.total || (a.total == than.total && a.tie < than.tie);
    }

private:
    std::vector<Best> best_;
};

class Pairing {
public:
    Pairing(const Json& before, const Json& after, const IdentityOf& identity_of)
    {
        std::vector<RecordIdentity> olds;
        std::vector<RecordIdentity> news;
        const auto identities = [&identity_of](const Json& list, std::vector<RecordIdentity>& ids) {
            if (!list.is_array())
                return;
            ids.reserve(list.size());
            for (const Json& record : list)
                ids.push_back(identity_of(record));
        };
        identities(before, olds);
        identities(after, news);
        profile(olds, news);
        old_to_new_.assign(old_.size(), -1);
        new_to_old_.assign(new_.size(), -1);
        by_old_.resize(old_.size());
        by_new_.resize(new_.size());
        alike_somewhere_old_.assign(old_.size(), false);
        alike_somewhere_new_.assign(new_.size(), false);
    }

    std::vector<int> source()
    {
        if (old_.empty() || new_.empty())
            return new_to_old_;
        find_candidates();
        pair_sure();
        for (const auto& [olds, news] : stretches())
            pair_stretch(olds, news);
        return new_to_old_;
    }

private:
    using Range = std::pair<int, int>;  // [first, end)

    bool free_old(int o) const { return old_to_new_[static_cast<size_t>(o)] < 0; }
    bool free_new(int n) const { return new_to_old_[static_cast<size_t>(n)] < 0; }

    void pair(int o, int n)
    {
        old_to_new_[static_cast<size_t>(o)] = n;
        new_to_old_[static_cast<size_t>(n)] = o;
    }

    // Tokens, their rarity across both lists, and who is shared on its side.
    void profile(const std::vector<RecordIdentity>& olds, const std::vector<RecordIdentity>& news)
    {
        std::unordered_map<std::u16string, int> field_ids;
        field_ids.emplace(std::u16string(), 0);
        std::unordered_map<Token, int> dense;
        std::vector<int> records_with;  // by dense token
        const auto build = [&](const RecordIdentity& id) {
            Profile p;
            p.number = id.number;
            QStringList said{id.who};
            const auto add = [&](int field, double weight, const QString& text) {
                if (text.isEmpty())
                    return;
                FieldTokens f;
                f.field = field;
                f.weight = weight;
                f.text = text;
                std::vector<Token> raw;
                const QVector<uint> points = text.toUcs4();
                const auto tagged = static_cast<std::uint64_t>(field);
                if (points.size() == 1)
                    raw.push_back(token(tagged, points[0], LONE));
                for (int i = 0; i + 1 < points.size(); ++i)
                    raw.push_back(token(tagged, points[i], points[i + 1]));
                std::sort(raw.begin(), raw.end());
                for (size_t i = 0; i < raw.size();) {
                    size_t j = i;
                    while (j < raw.size() && raw[j] == raw[i])
                        ++j;
                    const auto [it, fresh] = dense.emplace(raw[i], static_cast<int>(records_with.size()));
                    if (fresh)
                        records_with.push_back(0);
                    ++records_with[static_cast<size_t>(it->second)];
                    f.tokens.emplace_back(it->second, static_cast<int>(j - i));
                    i = j;
                }
                std::sort(f.tokens.begin(), f.tokens.end());
                p.fields.push_back(std::move(f));
            };
            add(0, id.who_weight, id.who);
            for (const RecordIdentity::Field& field : id.fields) {
                const auto [it, fresh] =
                    field_ids.emplace(field.name.toStdU16String(), static_cast<int>(field_ids.size()));
                add(it->second, field.weight, field.text);
                said << field.name + QLatin1Char('=') + field.text;
            }
            std::sort(p.fields.begin(), p.fields.end(),
                      [](const FieldTokens& a, const FieldTokens& b) { return a.field < b.field; });
            p.signature = said.join(QChar(0x1f));
            return p;
        };
        for (const RecordIdentity& id : olds)
            old_.push_back(build(id));
        for (const RecordIdentity& id : news)
            new_.push_back(build(id));
        const double records = static_cast<double>(old_.size() + new_.size());
        rarity_.resize(records_with.size());
        for (size_t t = 0; t < records_with.size(); ++t)
            rarity_[t] = std::log((records + 1.0) / records_with[t]);
        for (std::vector<Profile>* side : {&old_, &new_}) {
            for (Profile& p : *side) {
                for (FieldTokens& f : p.fields) {
                    for (const auto& [t, count] : f.tokens)
                        f.mass += count * rarity_[static_cast<size_t>(t)];
                }
            }
        }
        mark_shared_who(olds, old_);
        mark_shared_who(news, new_);
    }

    static void mark_shared_who(const std::vector<RecordIdentity>& ids, std::vector<Profile>& side)
    {
        std::unordered_map<std::u16string, int> count;
        for (const RecordIdentity& id : ids) {
            if (!id.who.isEmpty())
                ++count[id.who.toStdU16String()];
        }
        for (size_t i = 0; i < ids.size(); ++i)
            side[i].who_shared = !ids[i].who.isEmpty() && count[ids[i].who.toStdU16String()] > 1;
    }

    // How much of each text the other keeps, by the rarity of what they
    // share, on average: a text kept whole inside a longer rewording stays
    // close to it.
    double field_likeness(const FieldTokens& a, const FieldTokens& b) const
    {
        if (a.text == b.text)
            return 1.0;
        if (a.mass <= 0.0 || b.mass <= 0.0)
            return 0.0;
        double shared = 0.0;
        for (size_t i = 0, j = 0; i < a.tokens.size() && j < b.tokens.size();) {
            if (a.tokens[i].first < b.tokens[j].first) {
                ++i;
            } else if (b.tokens[j].first < a.tokens[i].first) {
                ++j;
            } else {
                shared +=
                    std::min(a.tokens[i].second, b.tokens[j].second) * rarity_[static_cast<size_t>(a.tokens[i].first)];
                ++i;
                ++j;
            }
        }
        return 0.5 * (shared / a.mass + shared / b.mass);
    }

    // What the fields both records fill say, each by its weight; a who equal
    // on both but shared on a side says nothing.
    double likeness(int o, int n) const
    {
        const Profile& a = old_[static_cast<size_t>(o)];
        const Profile& b = new_[static_cast<size_t>(n)];
        double sum = 0.0;
        double weight = 0.0;
        for (size_t i = 0, j = 0; i < a.fields.size() && j < b.fields.size();) {
            const FieldTokens& x = a.fields[i];
            const FieldTokens& y = b.fields[j];
            if (x.field < y.field) {
                ++i;
                continue;
            }
            if (y.field < x.field) {
                ++j;
                continue;
            }
            ++i;
            ++j;
            if (x.field == 0 && x.text == y.text && (a.who_shared || b.who_shared))
                continue;
            sum += x.weight * field_likeness(x, y);
            weight += x.weight;
        }
        return weight > 0.0 ? sum / std::max(weight, LEAST_WEIGHT) : 0.0;
    }

    bool same_number(int o, int n) const
    {
        const QString& a = old_[static_cast<size_t>(o)].number;
        return !a.isEmpty() && a == new_[static_cast<size_t>(n)].number;
    }

    // The closest old records of each new one, found through the rare
    // code-point pairs they share (and, for records alike in everything,
    // the alike records of about their rank).
    void find_candidates()
    {
        std::vector<std::vector<int>> holders(rarity_.size());  // old records by token, in order
        std::unordered_map<std::u16string, std::vector<int>> alike_old;
        for (size_t o = 0; o < old_.size(); ++o) {
            for (const FieldTokens& f : old_[o].fields) {
                for (const auto& token_count : f.tokens)
                    holders[static_cast<size_t>(token_count.first)].push_back(static_cast<int>(o));
            }
            alike_old[old_[o].signature.toStdU16String()].push_back(static_cast<int>(o));
        }
        std::unordered_map<std::u16string, int> alike_rank;
        std::vector<double> score(old_.size(), 0.0);
        std::vector<int> touched;
        const auto add = [&](int o, double s) {
            if (score[static_cast<size_t>(o)] == 0.0)
                touched.push_back(o);
            score[static_cast<size_t>(o)] += s;
        };
        const double old_count = static_cast<double>(old_.size());
        const double new_count = static_cast<double>(new_.size());
        for (size_t n = 0; n < new_.size(); ++n) {
            const Profile& b = new_[n];
            int rare = 0;
            std::vector<std::pair<size_t, std::pair<int, double>>> common;  // (holders, (token, weight))
            for (const FieldTokens& f : b.fields) {
                for (const auto& token_count : f.tokens) {
                    const std::vector<int>& held = holders[static_cast<size_t>(token_count.first)];
                    if (held.empty())
                        continue;
                    const double weight = f.weight * rarity_[static_cast<size_t>(token_count.first)];
                    if (held.size() > COMMON_PAIR) {
                        common.push_back({held.size(), {token_count.first, weight}});
                        continue;
                    }
                    ++rare;
                    for (const int o : held)
                        add(o, weight);
                }
            }
            if (rare < RAREST_PAIRS && !common.empty()) {
                const size_t take = std::min(common.size(), static_cast<size_t>(RAREST_PAIRS));
                std::partial_sort(common.begin(), common.begin() + static_cast<std::ptrdiff_t>(take), common.end());
                const int expected = static_cast<int>(static_cast<double>(n) * old_count / new_count);
                for (size_t k = 0; k < take; ++k) {
                    const std::vector<int>& held = holders[static_cast<size_t>(common[k].second.first)];
                    auto it = std::lower_bound(held.begin(), held.end(), expected - NEAR_WINDOW);
                    for (; it != held.end() && *it <= expected + NEAR_WINDOW; ++it)
                        add(*it, common[k].second.second);
                }
            }
            const std::u16string signature = b.signature.toStdU16String();
            const int rank = alike_rank[signature]++;
            if (const auto alike = alike_old.find(signature); alike != alike_old.end()) {
                const std::vector<int>& same = alike->second;
                for (int r = std::max(0, rank - ALIKE_WINDOW);
                     r <= rank + ALIKE_WINDOW && r < static_cast<int>(same.size()); ++r)
                    add(same[static_cast<size_t>(r)], std::numeric_limits<double>::max() / 4);
            }
            if (touched.size() > CANDIDATES) {
                std::partial_sort(touched.begin(), touched.begin() + static_cast<std::ptrdiff_t>(CANDIDATES),
                                  touched.end(), [&score](int x, int y) {
                                      return score[static_cast<size_t>(x)] > score[static_cast<size_t>(y)] ||
                                             (score[static_cast<size_t>(x)] == score[static_cast<size_t>(y)] && x < y);
                                  });
            }
            for (size_t k = 0; k < touched.size(); ++k) {
                const int o = touched[k];
                if (k < CANDIDATES) {
                    Candidate c;
                    c.o = o;
                    c.n = static_cast<int>(n);
                    c.alike = old_[static_cast<size_t>(o)].signature == b.signature;
                    c.likeness = c.alike ? 1.0 : likeness(o, c.n);
                    if (c.likeness > 0.0) {
                        by_old_[static_cast<size_t>(o)].push_back(static_cast<int>(candidates_.size()));
                        by_new_[n].push_back(static_cast<int>(candidates_.size()));
                        candidates_.push_back(c);
                    }
                }
                score[static_cast<size_t>(o)] = 0.0;
            }
            touched.clear();
        }
    }

    // The closest open pairing of `o` but with `n`, and of `n` but with `o`.
    double runner_up(int o, int n, int skip) const
    {
        double best = 0.0;
        for (const int c : by_old_[static_cast<size_t>(o)]) {
            if (c != skip && free_new(candidates_[static_cast<size_t>(c)].n))
                best = std::max(best, candidates_[static_cast<size_t>(c)].likeness);
        }
        for (const int c : by_new_[static_cast<size_t>(n)]) {
            if (c != skip && free_old(candidates_[static_cast<size_t>(c)].o))
                best = std::max(best, candidates_[static_cast<size_t>(c)].likeness);
        }
        return best;
    }

    // An alike pair whose number no other alike record of its open rivals has.
    bool told_by_number(int c) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        if (!same_number(cand.o, cand.n))
            return false;
        const QString& number = old_[static_cast<size_t>(cand.o)].number;
        for (const int rival : by_old_[static_cast<size_t>(cand.o)]) {
            const Candidate& r = candidates_[static_cast<size_t>(rival)];
            if (rival != c && r.alike && free_new(r.n) && new_[static_cast<size_t>(r.n)].number == number)
                return false;
        }
        for (const int rival : by_new_[static_cast<size_t>(cand.n)]) {
            const Candidate& r = candidates_[static_cast<size_t>(rival)];
            if (rival != c && r.alike && free_old(r.o) && old_[static_cast<size_t>(r.o)].number == number)
                return false;
        }
        return true;
    }

    // Pairs where each record is clearly the other's closest, wherever they
    // stand, the closest first.
    void pair_sure()
    {
        std::vector<int> order;
        for (size_t c = 0; c < candidates_.size(); ++c) {
            if (candidates_[c].likeness >= FLOOR)
                order.push_back(static_cast<int>(c));
        }
        std::sort(order.begin(), order.end(), [this](int x, int y) {
            const Candidate& a = candidates_[static_cast<size_t>(x)];
            const Candidate& b = candidates_[static_cast<size_t>(y)];
            if (a.likeness != b.likeness)
                return a.likeness > b.likeness;
            return x < y;
        });
        for (const int c : order) {
            const Candidate& cand = candidates_[static_cast<size_t>(c)];
            if (!free_old(cand.o) || !free_new(cand.n))
                continue;
            const double runner = runner_up(cand.o, cand.n, c);
            // Of records alike in everything, those of one number there once
            // on each side are told by it.
            // Blank records say nothing of who they are: they pair in their
            // order or by their numbers, never as one that moved.
            const bool blank = old_[static_cast<size_t>(cand.o)].fields.empty();
            if ((!blank && cand.likeness - runner >= std::max(CLEAR_MARGIN, CLEAR_SHARE * cand.likeness)) ||
                (cand.alike && told_by_number(c))) {
                pair(cand.o, cand.n);
                sure_.emplace_back(cand.o, cand.n);
                sure_likeness_.push_back(cand.likeness);
            }
        }
    }

    // The sure pairs that keep their order on both sides (the chain of the
    // greatest likeness), and between them the stretches of the two lists
    // left to pair. Sure pairs off the chain are records that moved.
    std::vector<std::pair<Range, Range>> stretches() const
    {
        std::vector<size_t> by_old(sure_.size());
        for (size_t i = 0; i < by_old.size(); ++i)
            by_old[i] = i;
        std::sort(by_old.begin(), by_old.end(), [this](size_t a, size_t b) { return sure_[a].first < sure_[b].first; });
        PrefixBest best(static_cast<int>(new_.size()));
        std::vector<int> before(sure_.size(), -1);
        PrefixBest::Best last;
        for (const size_t i : by_old) {
            const PrefixBest::Best reached = best.before(sure_[i].second);
            before[i] = reached.at;
            const PrefixBest::Best here{reached.total + sure_likeness_[i], sure_[i].second, static_cast<int>(i)};
            best.raise(sure_[i].second, here);
            if (PrefixBest::better(here, last))
                last = here;
        }
        std::vector<std::pair<int, int>> chain;
        for (int i = last.at; i >= 0; i = before[static_cast<size_t>(i)])
            chain.push_back(sure_[static_cast<size_t>(i)]);
        std::reverse(chain.begin(), chain.end());
        chain.emplace_back(static_cast<int>(old_.size()), static_cast<int>(new_.size()));
        std::vector<std::pair<Range, Range>> out;
        std::pair<int, int> previous{-1, -1};
        for (const auto& next : chain) {
            out.push_back({{previous.first + 1, next.first}, {previous.second + 1, next.second}});
            previous = next;
        }
        return out;
    }

    void pair_stretch(Range olds, Range news)
    {
        if (olds.first >= olds.second || news.first >= news.second)
            return;
        align(olds, news);
        pair_in_place(olds, news);
    }

    // The open pairs of a stretch aligned in order for the greatest total
    // likeness; a pair is kept only where it is told: no alignment giving
    // one of its records another partner comes near the best, and neither
    // record is clearly closer to another of the stretch.
    void align(Range olds, Range news)
    {
        std::vector<int> pairs;  // candidates of the stretch, by old record then new record descending
        for (int o = olds.first; o < olds.second; ++o) {
            if (!free_old(o))
                continue;
            for (const int c : by_old_[static_cast<size_t>(o)]) {
                const Candidate& cand = candidates_[static_cast<size_t>(c)];
                if (cand.n >= news.first && cand.n < news.second && free_new(cand.n) && cand.likeness >= FLOOR)
                    pairs.push_back(c);
            }
        }
        if (pairs.empty())
            return;
        for (const int c : pairs) {
            alike_somewhere_old_[static_cast<size_t>(candidates_[static_cast<size_t>(c)].o)] = true;
            alike_somewhere_new_[static_cast<size_t>(candidates_[static_cast<size_t>(c)].n)] = true;
        }
        const auto value = [this](int c) {
            const Candidate& cand = candidates_[static_cast<size_t>(c)];
            return cand.likeness + (same_number(cand.o, cand.n) ? NUMBER_TIE : 0.0);
        };
        const int width = news.second - news.first;
        std::unordered_map<int, size_t> slot;  // candidate -> its place in `pairs`
        std::sort(pairs.begin(), pairs.end(), [this](int x, int y) {
            const Candidate& a = candidates_[static_cast<size_t>(x)];
            const Candidate& b = candidates_[static_cast<size_t>(y)];
            return a.o != b.o ? a.o < b.o : a.n > b.n;
        });
        for (size_t k = 0; k < pairs.size(); ++k)
            slot[pairs[k]] = k;
        // The best total of an alignment ending with each pair, and of one starting with it.
        std::vector<double> ending(pairs.size());
        std::vector<double> starting(pairs.size());
        std::vector<int> before(pairs.size(), -1);
        PrefixBest::Best last;
        {
            // Pairs of one old record come by new record descending, so none reaches another.
            PrefixBest best(width);
            for (size_t k = 0; k < pairs.size(); ++k) {
                const Candidate& cand = candidates_[static_cast<size_t>(pairs[k])];
                const PrefixBest::Best reached = best.before(cand.n - news.first);
                ending[k] = reached.total + value(pairs[k]);
                before[k] = reached.at;
                const PrefixBest::Best here{ending[k], cand.n, static_cast<int>(k)};
                best.raise(cand.n - news.first, here);
                if (PrefixBest::better(here, last))
                    last = here;
            }
        }
        {
            // Backwards over places counted from the end: pairs of one old
            // record come by new record ascending, so none reaches another.
            PrefixBest best(width);
            for (size_t k = pairs.size(); k-- > 0;) {
                const Candidate& cand = candidates_[static_cast<size_t>(pairs[k])];
                const int place = news.second - 1 - cand.n;
                starting[k] = best.before(place).total + value(pairs[k]);
                best.raise(place, {starting[k], cand.n, static_cast<int>(k)});
            }
        }
        const double most = last.total;
        const auto through = [&](size_t k) { return ending[k] + starting[k] - value(pairs[k]); };
        std::vector<int> chosen;
        for (int k = last.at; k >= 0; k = before[static_cast<size_t>(k)])
            chosen.push_back(k);
        for (const int k : chosen) {
            const int c = pairs[static_cast<size_t>(k)];
            const Candidate& cand = candidates_[static_cast<size_t>(c)];
            if (!cand.alike && !told(c, slot, through, most))
                continue;
            pair(cand.o, cand.n);
        }
    }

    template <typename Through>
    bool told(int c, const std::unordered_map<int, size_t>& slot, const Through& through, double best) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        double other = -1.0;
        bool closer = false;
        const auto weigh = [&](int rival) {
            const auto at = slot.find(rival);
            if (rival == c || at == slot.end())
                return;
            other = std::max(other, through(at->second));
            closer = closer || candidates_[static_cast<size_t>(rival)].likeness > cand.likeness + TOLD_MARGIN;
        };
        for (const int rival : by_old_[static_cast<size_t>(cand.o)])
            weigh(rival);
        for (const int rival : by_new_[static_cast<size_t>(cand.n)])
            weigh(rival);
        return !closer && best - other >= TOLD_MARGIN;
    }

    // Two records whose passages or names are both there and not alike are
    // two records, whatever their places say.
    bool told_apart(int o, int n) const
    {
        const Profile& a = old_[static_cast<size_t>(o)];
        const Profile& b = new_[static_cast<size_t>(n)];
        if (a.fields.empty() || b.fields.empty() || a.fields.front().field != 0 || b.fields.front().field != 0)
            return false;
        return field_likeness(a.fields.front(), b.fields.front()) < FLOOR;
    }

    // A stretch that kept its length and its numbers, with nothing in it
    // paired out of its place and nothing alike to tell its records apart,
    // is the same stretch edited past recognition: its records pair place
    // by place.
    void pair_in_place(Range olds, Range news)
    {
        const int length = olds.second - olds.first;
        if (length != news.second - news.first)
            return;
        for (int k = 0; k < length; ++k) {
            const int o = olds.first + k;
            const int n = news.first + k;
            if (old_[static_cast<size_t>(o)].number != new_[static_cast<size_t>(n)].number)
                return;
            const int paired = old_to_new_[static_cast<size_t>(o)];
            if ((paired >= 0 && paired != n) || (paired < 0 && !free_new(n)))
                return;
        }
        for (int k = 0; k < length; ++k) {
            const int o = olds.first + k;
            const int n = news.first + k;
            if (free_old(o) && free_new(n) && !alike_somewhere_old_[static_cast<size_t>(o)] &&
                !alike_somewhere_new_[static_cast<size_t>(n)] && !told_apart(o, n))
                pair(o, n);
        }
    }

    std::vector<Profile> old_;
    std::vector<Profile> new_;
    std::vector<double> rarity_;  // by token
    std::vector<Candidate> candidates_;
    std::vector<std::vector<int>> by_old_;  // candidates of each old record
    std::vector<std::vector<int>> by_new_;
    std::vector<std::pair<int, int>> sure_;
    std::vector<double> sure_likeness_;
    // Records that something of their stretch is alike to.
    std::vector<bool> alike_somewhere_old_;
    std::vector<bool> alike_somewhere_new_;
    std::vector<int> old_to_new_;
    std::vector<int> new_to_old_;
};

}  // namespace

std::vector<int> rewritten_source(const Json& before, const Json& after, const IdentityOf& identity_of)
{
    std::vector<int> source = Pairing(before, after, identity_of).source();
    if (after.is_array())
        source.resize(after.size(), -1);
    return source;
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
    if (!record.is_object())
        return id;
    if (kind == KIND_STORYBOARD) {
        const Json* passage = json_find(record, "org_story_part");
        if (passage && json_truthy(*passage))
            id.who = _clean_name(value_str(*passage));
        id.who_weight = PASSAGE_WEIGHT;
        const QStringList shown = shot_shown_fields(record);
        add_field(id, "img_prompt", shown[0], 1.5);
        add_field(id, "video_prompt", shown[1], 1.0);
        add_field(id, "dialogue", texts_of(json_find(record, "ve_speech_list")), 0.75);
        add_field(id, "speech", text_of(record, "speech"), 0.5);
        add_field(id, "scene_name", shown[2], 0.25);
        QStringList roles;
        for (const char* key : {"img_role_list", "video_role_list"})
            roles << texts_of(json_find(record, key));
        add_field(id, "characters", trim_unicode(roles.join(QLatin1Char('\n'))), 0.25);
        id.number = text_of(record, "storyboard");
        if (id.number.isEmpty())
            id.number = text_of(record, "Storyboard");
        return id;
    }
    id.who_weight = NAME_WEIGHT;
    if (kind == KIND_SCENE) {
        id.who = scene_record_name(record);
        add_other_fields(id, record, {"scene_name", "camera_setups"});
        // A renamed scene is still known by its set-ups.
        QStringList setups;
        for (const Json& setup : json_array(record, "camera_setups")) {
            for (const RecordIdentity::Field& field : setup_identity(setup).fields) {
                if (!field.text.isEmpty())
                    setups << field.text;
            }
        }
        add_field(id, "camera_setups", setups.join(QLatin1Char('\n')), 1.0);
    } else if (kind == KIND_PROP) {
        id.who = prop_record_name(record);
        add_other_fields(id, record, {"prop_name", "name"});
    } else {
        id.who = character_record_name(record);
        add_other_fields(id, record, {"name", "role_name"});
    }
    return id;
}

RecordIdentity setup_identity(const Json& setup)
{
    // Its id is made from its place in its scene (S2-A, S2-B …), so, as a
    // shot's number, it only breaks ties; the shots it applies to are
    // renumbered with theirs.
    RecordIdentity id;
    add_other_fields(id, setup, {"shot_id", "applicable_to"});
    id.number = text_of(setup, "shot_id");
    return id;
}

}  // namespace cq
