#include "support/earlier_pairing.h"

#include "data/reference_tracker.h"
#include "workspace/documents.h"
#include "workspace/resource_indexes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

namespace cq::earlier_pairing {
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
// A new record looks for candidates through this many of its code-point
// pairs, the rarest among the old records; a pair held by more old records
// than COMMON_PAIR is looked for only among those this near to where the
// new record would stand.
constexpr size_t RAREST_PAIRS = 24;
constexpr int COMMON_PAIR = 64;
constexpr int NEAR_WINDOW = 32;
// Candidates weighed in full for each new record, and how much of the
// closest one's share of rare pairs a candidate must have to be weighed.
constexpr size_t CANDIDATES = 6;
constexpr double FAR_LESS = 0.5;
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

// The lines of a shot as they are spoken in the screenplay's language: a
// translation says the same again.
QString dialogue_text(const Json* lines)
{
    QStringList out;
    if (!lines || !lines->is_array())
        return QString();
    for (const Json& line : *lines) {
        if (!line.is_object()) {
            collect_texts(line, out);
            continue;
        }
        for (auto it = line.begin(); it != line.end(); ++it) {
            const std::string& key = it.key();
            const bool translated =
                key.rfind("en_", 0) == 0 || (key.size() > 3 && key.compare(key.size() - 3, 3, "_en") == 0);
            if (!translated && !written_by_tools(key))
                collect_texts(it.value(), out);
        }
    }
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

struct TokenCount {
    int id = 0;  // the token's place in the table of the two lists' tokens
    int count = 0;
};

// The tokens of one text of one field, shared by every record saying it.
struct TextTokens {
    QString text;
    std::vector<TokenCount> tokens;  // by place
    double mass = 0.0;               // the rarity of all its tokens
    int next = -1;                   // the next text of the same field and hash
};

struct FieldTokens {
    int field = 0;  // 0: who the record is
    double weight = 1.0;
    const TextTokens* said = nullptr;  // the same for every record saying the same
};

struct Profile {
    std::vector<FieldTokens> fields;  // by field
    std::uint64_t signature = 0;      // a hash of all it says, to find records alike in everything
    QString number;
    bool who_shared = false;  // several records of its side have its who
};

// The tokens of the two lists, each given a place: open addressing over a
// power of two, as a long storyboard has millions of them; a slot holds its
// token and place side by side, one cache line for both.
class TokenTable {
public:
    // The token's place, a new one for a token not seen before.
    int place(Token token)
    {
        if ((size_ + 1) * 2 > slots_.size())
            grow();
        size_t at = slot(token);
        while (slots_[at].token != EMPTY && slots_[at].token != token)
            at = (at + 1) & (slots_.size() - 1);
        if (slots_[at].token == EMPTY)
            slots_[at] = {token, static_cast<int>(size_++)};
        return slots_[at].place;
    }

private:
    struct Slot {
        Token token;
        int place;
    };
    static constexpr Token EMPTY = ~Token{0};  // no field number goes that high
    // The top bits of the product, which every bit of the token reaches.
    size_t slot(Token token) const { return static_cast<size_t>((token * 0x9E3779B97F4A7C15ull) >> shift_); }
    void grow()
    {
        std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(std::max<size_t>(1024, slots_.size() * 2), Slot{EMPTY, 0}));
        shift_ = 64;
        for (size_t capacity = slots_.size(); capacity > 1; capacity >>= 1)
            --shift_;
        for (const Slot& s : old) {
            if (s.token == EMPTY)
                continue;
            size_t at = slot(s.token);
            while (slots_[at].token != EMPTY)
                at = (at + 1) & (slots_.size() - 1);
            slots_[at] = s;
        }
    }
    std::vector<Slot> slots_;
    int shift_ = 64;  // 64 less the bits of the capacity
    size_t size_ = 0;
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

    // The tokens of `text` in `field`, made once for every record saying it:
    // its code-point pairs (a text of one code point: that one), each with
    // its place in `table`. Places are given in the order tokens are first
    // seen, so a new token's place is the next one.
    const TextTokens& said_text(int field, const QString& text, uint hash, TokenTable& table)
    {
        const auto [first, fresh] =
            text_index_.emplace(static_cast<std::uint64_t>(field) << 32 | hash, static_cast<int>(texts_.size()));
        int at = fresh ? -1 : first->second;
        for (; at >= 0; at = texts_[static_cast<size_t>(at)].next) {
            if (texts_[static_cast<size_t>(at)].text == text)
                return texts_[static_cast<size_t>(at)];
        }
        TextTokens& made = texts_.emplace_back();
        made.text = text;
        if (!fresh) {
            made.next = first->second;
            first->second = static_cast<int>(texts_.size()) - 1;
        }
        // Each pair's place, counted where it is first seen.
        const auto tagged = static_cast<std::uint64_t>(field);
        const auto see = [&](Token t) {
            const int place = table.place(t);
            if (place >= static_cast<int>(seen_.size()))
                seen_.resize(static_cast<size_t>(place) + 1, 0);
            if (seen_[static_cast<size_t>(place)]++ == 0)
                made.tokens.push_back({place, 0});
        };
        std::uint64_t last = LONE;
        int points = 0;
        for (int i = 0; i < text.size(); ++i) {
            std::uint64_t point = text.at(i).unicode();
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                point = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
                ++i;
            }
            if (points++ > 0)
                see(token(tagged, last, point));
            last = point;
        }
        if (points == 1)
            see(token(tagged, last, LONE));
        for (TokenCount& t : made.tokens) {
            t.count = seen_[static_cast<size_t>(t.id)];
            seen_[static_cast<size_t>(t.id)] = 0;
        }
        std::sort(made.tokens.begin(), made.tokens.end(),
                  [](const TokenCount& x, const TokenCount& y) { return x.id < y.id; });
        return made;
    }

    // Tokens, their rarity across both lists, and who is shared on its side.
    void profile(const std::vector<RecordIdentity>& olds, const std::vector<RecordIdentity>& news)
    {
        std::unordered_map<QString, int> field_ids;
        TokenTable table;
        std::vector<int> records_with;  // by token place: records of both lists holding it
        const auto build = [&](const RecordIdentity& id, bool old_side) {
            Profile p;
            p.number = id.number;
            std::uint64_t said = qHash(id.who);
            const auto add = [&](int field, double weight, const QString& text) {
                const uint hash = qHash(text);
                said = (said * 1000003u) ^ (static_cast<std::uint64_t>(field) << 32 | hash);
                if (text.isEmpty())
                    return;
                FieldTokens f;
                f.field = field;
                f.weight = weight;
                f.said = &said_text(field, text, hash, table);
                for (const TokenCount& t : f.said->tokens) {
                    if (t.id == static_cast<int>(records_with.size())) {
                        records_with.push_back(0);
                        old_holders_.push_back(0);
                    }
                    ++records_with[static_cast<size_t>(t.id)];
                    if (old_side)
                        ++old_holders_[static_cast<size_t>(t.id)];
                }
                p.fields.push_back(f);
            };
            add(0, id.who_weight, id.who);
            for (const RecordIdentity::Field& field : id.fields) {
                const auto [it, fresh] = field_ids.emplace(field.name, static_cast<int>(field_ids.size()) + 1);
                add(it->second, field.weight, field.text);
            }
            std::sort(p.fields.begin(), p.fields.end(),
                      [](const FieldTokens& a, const FieldTokens& b) { return a.field < b.field; });
            p.signature = said;
            return p;
        };
        old_.reserve(olds.size());
        for (const RecordIdentity& id : olds)
            old_.push_back(build(id, true));
        new_.reserve(news.size());
        for (const RecordIdentity& id : news)
            new_.push_back(build(id, false));
        const double records = static_cast<double>(old_.size() + new_.size());
        rarity_.resize(records_with.size());
        for (size_t t = 0; t < records_with.size(); ++t)
            rarity_[t] = std::log((records + 1.0) / records_with[t]);
        for (TextTokens& text : texts_) {
            for (const TokenCount& t : text.tokens)
                text.mass += t.count * rarity_[static_cast<size_t>(t.id)];
        }
        mark_shared_who(old_);
        mark_shared_who(new_);
    }

    // A who is one text of field 0, shared by every record saying it.
    static void mark_shared_who(std::vector<Profile>& side)
    {
        const auto who = [](const Profile& p) {
            return !p.fields.empty() && p.fields.front().field == 0 ? p.fields.front().said : nullptr;
        };
        std::unordered_map<const TextTokens*, int> count;
        for (const Profile& p : side) {
            if (const TextTokens* w = who(p))
                ++count[w];
        }
        for (Profile& p : side) {
            const TextTokens* w = who(p);
            p.who_shared = w && count[w] > 1;
        }
    }

    // How much of each text the other keeps, by the rarity of what they
    // share, on average: a text kept whole inside a longer rewording stays
    // close to it.
    double field_likeness(const FieldTokens& x, const FieldTokens& y) const
    {
        const TextTokens& a = *x.said;
        const TextTokens& b = *y.said;
        if (&a == &b)
            return 1.0;
        if (a.mass <= 0.0 || b.mass <= 0.0)
            return 0.0;
        double shared = 0.0;
        for (size_t i = 0, j = 0; i < a.tokens.size() && j < b.tokens.size();) {
            if (a.tokens[i].id < b.tokens[j].id) {
                ++i;
            } else if (b.tokens[j].id < a.tokens[i].id) {
                ++j;
            } else {
                shared += std::min(a.tokens[i].count, b.tokens[j].count) * rarity_[static_cast<size_t>(a.tokens[i].id)];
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
            if (x.field == 0 && x.said == y.said && (a.who_shared || b.who_shared))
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

    // Records alike in everything: the same hash of all they say, and the same texts.
    bool alike(int o, int n) const
    {
        const Profile& a = old_[static_cast<size_t>(o)];
        const Profile& b = new_[static_cast<size_t>(n)];
        if (a.signature != b.signature || a.fields.size() != b.fields.size())
            return false;
        for (size_t i = 0; i < a.fields.size(); ++i) {
            if (a.fields[i].said != b.fields[i].said)
                return false;
        }
        return true;
    }

    // The closest old records of each new one, found through the rarest
    // code-point pairs they share (one held by many old records only among
    // those near where the new record would stand), and, for records alike
    // in everything, the alike records of about their rank.
    void find_candidates()
    {
        // The old records holding each token, in order, all in one array.
        std::vector<int> first(old_holders_.size() + 1, 0);
        for (size_t t = 0; t < old_holders_.size(); ++t)
            first[t + 1] = first[t] + old_holders_[t];
        std::vector<int> holders(static_cast<size_t>(first.back()));
        {
            std::vector<int> next(first.begin(), first.end() - 1);
            for (size_t o = 0; o < old_.size(); ++o) {
                for (const FieldTokens& f : old_[o].fields) {
                    for (const TokenCount& t : f.said->tokens)
                        holders[static_cast<size_t>(next[static_cast<size_t>(t.id)]++)] = static_cast<int>(o);
                }
            }
        }
        std::unordered_map<std::uint64_t, std::vector<int>> alike_old;
        for (size_t o = 0; o < old_.size(); ++o)
            alike_old[old_[o].signature].push_back(static_cast<int>(o));
        std::unordered_map<std::uint64_t, int> alike_rank;
        std::vector<double> score(old_.size(), 0.0);
        std::vector<int> touched;
        const auto add = [&](int o, double s) {
            if (score[static_cast<size_t>(o)] == 0.0)
                touched.push_back(o);
            score[static_cast<size_t>(o)] += s;
        };
        struct Held {
            int holders;
            int id;
            double weight;
        };
        std::vector<Held> held;
        const double old_count = static_cast<double>(old_.size());
        const double new_count = static_cast<double>(new_.size());
        for (size_t n = 0; n < new_.size(); ++n) {
            const Profile& b = new_[n];
            held.clear();
            for (const FieldTokens& f : b.fields) {
                for (const TokenCount& t : f.said->tokens) {
                    const int count = old_holders_[static_cast<size_t>(t.id)];
                    if (count > 0)
                        held.push_back({count, t.id, f.weight * rarity_[static_cast<size_t>(t.id)]});
                }
            }
            if (held.size() > RAREST_PAIRS) {
                std::nth_element(held.begin(), held.begin() + RAREST_PAIRS, held.end(),
                                 [](const Held& x, const Held& y) { return x.holders < y.holders; });
                held.resize(RAREST_PAIRS);
            }
            const int expected = static_cast<int>(static_cast<double>(n) * old_count / new_count);
            for (const Held& h : held) {
                const auto from = holders.begin() + first[static_cast<size_t>(h.id)];
                const auto to = holders.begin() + first[static_cast<size_t>(h.id) + 1];
                if (h.holders <= COMMON_PAIR) {
                    for (auto it = from; it != to; ++it)
                        add(*it, h.weight);
                    continue;
                }
                for (auto it = std::lower_bound(from, to, expected - NEAR_WINDOW);
                     it != to && *it <= expected + NEAR_WINDOW; ++it)
                    add(*it, h.weight);
            }
            const int rank = alike_rank[b.signature]++;
            if (const auto same = alike_old.find(b.signature); same != alike_old.end()) {
                const std::vector<int>& at = same->second;
                for (int r = std::max(0, rank - ALIKE_WINDOW);
                     r <= rank + ALIKE_WINDOW && r < static_cast<int>(at.size()); ++r)
                    add(at[static_cast<size_t>(r)], std::numeric_limits<double>::max() / 4);
            }
            if (touched.size() > CANDIDATES) {
                std::partial_sort(touched.begin(), touched.begin() + static_cast<std::ptrdiff_t>(CANDIDATES),
                                  touched.end(), [&score](int x, int y) {
                                      return score[static_cast<size_t>(x)] > score[static_cast<size_t>(y)] ||
                                             (score[static_cast<size_t>(x)] == score[static_cast<size_t>(y)] && x < y);
                                  });
            }
            // Records sharing far less than the closest are not weighed in full.
            const double least = touched.empty() ? 0.0 : score[static_cast<size_t>(touched.front())] * FAR_LESS;
            for (size_t k = 0; k < touched.size(); ++k) {
                const int o = touched[k];
                if (k < CANDIDATES && score[static_cast<size_t>(o)] >= least) {
                    Candidate c;
                    c.o = o;
                    c.n = static_cast<int>(n);
                    c.alike = alike(o, c.n);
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
    // Every text said, once; a deque, as the records point into it.
    std::deque<TextTokens> texts_;
    std::unordered_map<std::uint64_t, int> text_index_;  // (field, hash) -> the last text of texts_ with them
    std::vector<int> seen_;                              // by token place, while a text is read
    std::vector<double> rarity_;                         // by token place
    std::vector<int> old_holders_;                       // by token place: old records holding it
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
        add_field(id, "dialogue", dialogue_text(json_find(record, "ve_speech_list")), 0.75);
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

}  // namespace cq::earlier_pairing
