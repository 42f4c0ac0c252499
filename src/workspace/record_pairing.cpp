#include "workspace/record_pairing.h"

#include "data/reference_tracker.h"
#include "workspace/documents.h"
#include "workspace/resource_indexes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace cq {
namespace {

// Below this likeness two records are two records: a rewording stays well
// above it, two shots of one scene that share only its common words below.
constexpr double FLOOR = 0.4;
// A pair stands only where every pairing of the two lists without it is
// worse by this much of total likeness.
constexpr double SURE_MARGIN = 0.1;
// Below the floor a pair is made only where each record is the other's
// closest by far: at least this alike, this many times as alike as to any
// other record, and by this much (a prompt polished past half its words,
// its people and places kept).
constexpr double RELATIVE_LEAST = 0.2;
constexpr double RELATIVE_FACTOR = 1.6;
constexpr double RELATIVE_GAP = 0.1;
// A pair its passage or name makes, while the rest of what a record says is
// this much closer to another record (and at least CONTRADICTING alike to
// it), is not sure.
constexpr double CONTRADICTION = 0.3;
constexpr double CONTRADICTING = 0.5;
// Records whose passages or names differ are the same record only where
// the rest of what they say tells this much (as two fields that each tell
// all): a thin character renamed is new.
constexpr double RENAMED_TOLD = 1.5;
// A neighbour that stays a neighbour: a little evidence, never enough to
// outweigh what the records say (two of them stay below SURE_MARGIN).
constexpr double NEIGHBOUR = 0.015;
// Fields that say little weigh in as if they weighed this much: a shot alike
// only in its scene's name is not alike.
constexpr double LEAST_WEIGHT = 1.5;
// The records weighed in full for each record, found through the rarest
// tokens they share; those sharing far less than the closest are not.
constexpr size_t CANDIDATES = 6;
constexpr double FAR_LESS = 0.4;
// How many index entries a record's search reads at most: its rarest tokens
// first, so a long list of common words costs near-linear time.
constexpr int SCAN_BUDGET = 1024;
// A record sharing this share of what another says is reached by its search
// (the unread rest, commonest last, holds less).
constexpr double UNREAD_SHARE = 0.25;
// A token more records hold than this is too common to look records up by.
constexpr int INDEXED_HOLDERS = 256;
// The rarest tokens of a record read at most.
constexpr size_t READ_TOKENS = 64;
// A field text this few records of a list say finds them at once.
constexpr int FEW_SAYERS = 8;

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
    double rarity = 0.0;  // the token's, kept beside it for what reads texts
};

// The tokens of one text of one field, shared by every record saying it.
struct TextTokens {
    QString text;
    std::vector<TokenCount> tokens;  // by place
    double mass = 0.0;               // the rarity of all its tokens
    int length = 0;                  // how many tokens it has
    int said_old = 0;                // records of each list saying it in its field
    int said_new = 0;
    int next = -1;   // the next text of the same field and hash
    int place = -1;  // its place among the texts
};

struct FieldTokens {
    int field = 0;  // 0: who the record is
    double weight = 1.0;
    const TextTokens* said = nullptr;  // the same for every record saying the same
};

struct Profile {
    std::vector<FieldTokens> fields;  // by field
    std::uint64_t signature = 0;      // a hash of all it says, to find records alike in everything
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

// How alike two records are: in all they say, and in all but who they are.
struct Likeness {
    double all = 0.0;
    double rest = 0.0;
    double rest_told = 0.0;  // how much the rest tells, by weight
    bool by_who = false;     // their passages or names were weighed
};

struct Candidate {
    int o = -1;
    int n = -1;
    Likeness likeness;
};

// --- the assignment ----------------------------------------------------------------------------

// The one-to-one pairing of rows and columns of greatest total weight, each
// free to stay unpaired, and whether a pair of it is sure: a minimum-cost
// flow over the candidate edges (a pair costs `top` less its weight, a row
// alone costs `top`), grown a row at a time along the cheapest way, each a
// Dijkstra over costs the node potentials keep non-negative. The same
// potentials tell what the best pairing without a given pair loses: the
// cheapest way round from the pair's row back to its column.
class Assignment {
public:
    struct Edge {
        int row = 0;
        int col = 0;
        double weight = 0.0;
    };

    Assignment(int rows, int cols, std::vector<Edge> edges)
        : rows_(rows), cols_(cols), sink_(rows + cols), edges_(std::move(edges)), row_edges_(static_cast<size_t>(rows)),
          row_col_(static_cast<size_t>(rows), -1), row_edge_(static_cast<size_t>(rows), -1),
          col_row_(static_cast<size_t>(cols), -1), potential_(static_cast<size_t>(sink_) + 1, 0.0),
          dist_(static_cast<size_t>(sink_) + 1, INFINITY), parent_(static_cast<size_t>(sink_) + 1, -1),
          parent_edge_(static_cast<size_t>(sink_) + 1, -1)
    {
        for (const Edge& e : edges_)
            top_ = std::max(top_, e.weight);
        for (size_t e = 0; e < edges_.size(); ++e)
            row_edges_[static_cast<size_t>(edges_[e].row)].push_back(static_cast<int>(e));
    }

    void solve()
    {
        for (int r = 0; r < rows_; ++r) {
            if (!row_edges_[static_cast<size_t>(r)].empty())
                add_row(r);
        }
        // The sink reaches every paired column (setting it free) and every
        // row left alone (pairing it after all), the cheapest first.
        for (int c = 0; c < cols_; ++c) {
            if (col_row_[static_cast<size_t>(c)] >= 0)
                from_sink_.emplace_back(reduced_from_sink(rows_ + c), rows_ + c);
        }
        for (int r = 0; r < rows_; ++r) {
            if (row_col_[static_cast<size_t>(r)] < 0 && !row_edges_[static_cast<size_t>(r)].empty())
                from_sink_.emplace_back(reduced_from_sink(r), r);
        }
        std::sort(from_sink_.begin(), from_sink_.end());
    }

    int col_of(int row) const { return row_col_[static_cast<size_t>(row)]; }

    // Whether every pairing without the pair of `row` loses at least `margin`.
    bool sure(int row, double margin)
    {
        const int target = rows_ + row_col_[static_cast<size_t>(row)];
        bool reached = false;
        search(row, margin, [&](int node, double) {
            reached = node == target;
            return reached;
        });
        return !reached;
    }

private:
    using Queue = std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>, std::greater<>>;

    bool is_row(int node) const { return node < rows_; }
    double cost(int e) const { return top_ - edges_[static_cast<size_t>(e)].weight; }
    double reduced_from_sink(int node) const
    {
        const double alone = is_row(node) ? -top_ : 0.0;
        return std::max(0.0, alone + potential_[static_cast<size_t>(sink_)] - potential_[static_cast<size_t>(node)]);
    }

    void relax(Queue& queue, int node, double d, int from, int edge)
    {
        if (d >= dist_[static_cast<size_t>(node)])
            return;
        if (dist_[static_cast<size_t>(node)] == INFINITY)
            touched_.push_back(node);
        dist_[static_cast<size_t>(node)] = d;
        parent_[static_cast<size_t>(node)] = from;
        parent_edge_[static_cast<size_t>(node)] = edge;
        queue.emplace(d, node);
    }

    // The arcs of the residual graph out of `node`, reached at `d`: a row
    // may go alone (unless it is), or take another column; a paired column
    // leads back to its row, a free one to the sink; the sink, when
    // `through_sink`, to paired columns and rows left alone.
    void expand(Queue& queue, int node, double d, bool through_sink, double bound)
    {
        const auto reduced = [this](double c, int from, int to) {
            return std::max(0.0, c + potential_[static_cast<size_t>(from)] - potential_[static_cast<size_t>(to)]);
        };
        if (node == sink_) {
            if (!through_sink)
                return;
            for (const auto& [r, next] : from_sink_) {
                if (d + r >= bound)
                    break;
                relax(queue, next, d + r, sink_, -1);
            }
            return;
        }
        if (is_row(node)) {
            const int own = row_col_[static_cast<size_t>(node)];
            if (own >= 0 || node == adding_)
                relax(queue, sink_, d + reduced(top_, node, sink_), node, -1);
            for (const int e : row_edges_[static_cast<size_t>(node)]) {
                const int col = edges_[static_cast<size_t>(e)].col;
                if (col != own)
                    relax(queue, rows_ + col, d + reduced(cost(e), node, rows_ + col), node, e);
            }
            return;
        }
        const int row = col_row_[static_cast<size_t>(node - rows_)];
        if (row >= 0)
            relax(queue, row, d + reduced(-cost(row_edge_[static_cast<size_t>(row)]), node, row), node, -1);
        else
            relax(queue, sink_, d + reduced(0.0, node, sink_), node, -1);
    }

    // Dijkstra from `start` until `stop` says so of a node taken or nothing
    // nearer than `bound` is left; the nodes taken before, with their
    // distances, are in `taken_`.
    template <typename Stop>
    void search(int start, double bound, const Stop& stop)
    {
        Queue queue;
        taken_.clear();
        relax(queue, start, 0.0, -1, -1);
        while (!queue.empty()) {
            const auto [d, node] = queue.top();
            queue.pop();
            if (d > dist_[static_cast<size_t>(node)] || d >= bound)
                continue;
            if (stop(node, d))
                break;
            taken_.emplace_back(node, d);
            expand(queue, node, d, adding_ < 0, bound);
        }
        for (const int node : touched_)
            dist_[static_cast<size_t>(node)] = INFINITY;
        touched_.clear();
    }

    // Pairs the row (or leaves it alone) along the cheapest way to the sink.
    void add_row(int r)
    {
        adding_ = r;
        std::vector<std::pair<int, int>> path;  // (node, edge into it), from the sink back
        double to_sink = 0.0;
        search(r, INFINITY, [&](int node, double d) {
            if (node != sink_)
                return false;
            to_sink = d;
            for (int at = node; at >= 0; at = parent_[static_cast<size_t>(at)])
                path.emplace_back(at, parent_edge_[static_cast<size_t>(at)]);
            return true;
        });
        adding_ = -1;
        // Each node taken moves by how much nearer than the sink it was, so
        // every reduced cost stays non-negative.
        for (const auto& [node, d] : taken_)
            potential_[static_cast<size_t>(node)] += d - to_sink;
        std::reverse(path.begin(), path.end());
        for (size_t k = 1; k < path.size(); ++k) {
            const int from = path[k - 1].first;
            const int to = path[k].first;
            if (!is_row(from))
                continue;  // a column handing its row on: the row takes its next column below
            if (to == sink_) {
                row_col_[static_cast<size_t>(from)] = -1;
                row_edge_[static_cast<size_t>(from)] = -1;
            } else {
                row_col_[static_cast<size_t>(from)] = to - rows_;
                row_edge_[static_cast<size_t>(from)] = path[k].second;
                col_row_[static_cast<size_t>(to - rows_)] = from;
            }
        }
    }

    int rows_;
    int cols_;
    int sink_;
    double top_ = 0.0;
    std::vector<Edge> edges_;
    std::vector<std::vector<int>> row_edges_;
    std::vector<int> row_col_;
    std::vector<int> row_edge_;
    std::vector<int> col_row_;
    std::vector<double> potential_;
    std::vector<double> dist_;
    std::vector<int> parent_;
    std::vector<int> parent_edge_;
    std::vector<int> touched_;
    std::vector<std::pair<int, double>> taken_;
    std::vector<std::pair<double, int>> from_sink_;
    int adding_ = -1;  // the row being added, which alone may go to the sink unpaired
};

// --- the pairing -------------------------------------------------------------------------------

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
    }

    std::vector<int> source()
    {
        if (old_.empty() || new_.empty())
            return new_to_old_;
        pair_alike();
        find_candidates();
        pair_assigned();
        return new_to_old_;
    }

private:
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
    TextTokens& said_text(int field, const QString& text, uint hash, TokenTable& table)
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
        made.tokens.reserve(static_cast<size_t>(text.size()));
        made.place = static_cast<int>(texts_.size()) - 1;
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
            ++made.length;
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

    // Tokens, their rarity across both lists, and how many records of each
    // list say each text.
    void profile(const std::vector<RecordIdentity>& olds, const std::vector<RecordIdentity>& news)
    {
        std::unordered_map<QString, int> field_ids;
        TokenTable table;
        size_t texts = 0;
        for (const std::vector<RecordIdentity>* side : {&olds, &news}) {
            for (const RecordIdentity& id : *side)
                texts += 1 + id.fields.size();
        }
        texts_.reserve(texts);
        text_index_.reserve(texts);
        const auto build = [&](const RecordIdentity& id, bool old_side) {
            Profile p;
            p.fields.reserve(1 + id.fields.size());
            std::uint64_t said = qHash(id.who);
            const auto add = [&](int field, double weight, const QString& text) {
                const uint hash = qHash(text);
                said = (said * 1000003u) ^ (static_cast<std::uint64_t>(field) << 32 | hash);
                if (text.isEmpty())
                    return;
                FieldTokens f;
                f.field = field;
                f.weight = weight;
                TextTokens& text_tokens = said_text(field, text, hash, table);
                ++(old_side ? text_tokens.said_old : text_tokens.said_new);
                f.said = &text_tokens;
                for (const TokenCount& t : f.said->tokens) {
                    if (t.id == static_cast<int>(old_holders_.size())) {
                        old_holders_.push_back(0);
                        new_holders_.push_back(0);
                    }
                    ++(old_side ? old_holders_ : new_holders_)[static_cast<size_t>(t.id)];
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
        std::vector<double> rarity(old_holders_.size());
        for (size_t t = 0; t < rarity.size(); ++t)
            rarity[t] = std::log((records + 1.0) / (old_holders_[t] + new_holders_[t]));
        // A token two records hold, one on each side, is as telling as a
        // token can be of a pair.
        telling_ = std::log((records + 1.0) / 2.0);
        records_ = records;
        for (TextTokens& text : texts_) {
            for (TokenCount& t : text.tokens) {
                t.rarity = rarity[static_cast<size_t>(t.id)];
                text.mass += t.count * t.rarity;
            }
        }
    }

    // How much of each text the other keeps, by the rarity of what they
    // share, on average: a text kept whole inside a longer rewording stays
    // close to it.
    double field_likeness(const TextTokens& a, const TextTokens& b) const
    {
        if (a.mass <= 0.0 || b.mass <= 0.0)
            return 0.0;
        if (&a == &b)
            return 1.0;
        double shared = 0.0;
        for (size_t i = 0, j = 0; i < a.tokens.size() && j < b.tokens.size();) {
            if (a.tokens[i].id < b.tokens[j].id) {
                ++i;
            } else if (b.tokens[j].id < a.tokens[i].id) {
                ++j;
            } else {
                shared += std::min(a.tokens[i].count, b.tokens[j].count) * a.tokens[i].rarity;
                ++i;
                ++j;
            }
        }
        return 0.5 * (shared / a.mass + shared / b.mass);
    }

    // How much the agreement of two texts of a field tells: an equal text
    // as much as few records say it (a passage or name that several records
    // of a list share tells nothing of which one), texts that differ as much
    // as their tokens are rare.
    double telling(const FieldTokens& x, const FieldTokens& y) const
    {
        const TextTokens& a = *x.said;
        const TextTokens& b = *y.said;
        if (&a == &b) {
            const int sayers = std::max(a.said_old, a.said_new);
            if (x.field == 0 && sayers > 1)
                return 0.0;
            return std::log((records_ + 1.0) / (a.said_old + a.said_new)) / telling_ / sayers;
        }
        if (a.length == 0 || b.length == 0 || telling_ <= 0.0)
            return 0.0;
        return std::min(1.0, 0.5 * (a.mass / a.length + b.mass / b.length) / telling_);
    }

    // What the fields both records fill say, each by its weight and by how
    // much it tells.
    Likeness likeness(int o, int n) const
    {
        const Profile& a = old_[static_cast<size_t>(o)];
        const Profile& b = new_[static_cast<size_t>(n)];
        struct Sum {
            double alike = 0.0;
            double told = 0.0;
            double weight = 0.0;
            double mean() const { return told > 0.0 ? alike / told * std::min(1.0, weight / LEAST_WEIGHT) : 0.0; }
        } all, rest;
        Likeness out;
        for (size_t i = 0, j = 0; i < a.fields.size() && j < b.fields.size();) {
            const FieldTokens& x = a.fields[i];
            const FieldTokens& y = b.fields[j];
            if (x.field != y.field) {
                (x.field < y.field ? i : j) += 1;
                continue;
            }
            ++i;
            ++j;
            const double told = x.weight * telling(x, y);
            const double alike = told * field_likeness(*x.said, *y.said);
            for (Sum* sum : {&all, &rest}) {
                if (sum == &rest && x.field == 0)
                    continue;
                sum->alike += alike;
                sum->told += told;
                sum->weight += x.weight;
            }
            if (x.field == 0)
                out.by_who = told > 0.0;
        }
        out.all = all.mean();
        out.rest = rest.mean();
        out.rest_told = rest.told;
        return out;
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

    // Records alike in everything pair at once, in their order: one there
    // once on each side is sure; twins (a pasted copy, blank shots) cannot
    // be told apart by anything, so which of them continues which changes
    // nothing of what they hold.
    void pair_alike()
    {
        std::unordered_map<std::uint64_t, std::vector<int>> olds;
        for (size_t o = 0; o < old_.size(); ++o)
            olds[old_[o].signature].push_back(static_cast<int>(o));
        for (size_t n = 0; n < new_.size(); ++n) {
            const auto same = olds.find(new_[n].signature);
            if (same == olds.end())
                continue;
            for (const int o : same->second) {
                if (free_old(o) && alike(o, static_cast<int>(n))) {
                    pair(o, static_cast<int>(n));
                    break;
                }
            }
        }
    }

    // The closest old records of each free new record, found through the
    // rarest tokens they share wherever they stand, and the closest new
    // records of an old record none found; weighed in full.
    void find_candidates()
    {
        std::unordered_set<std::uint64_t> known;
        search_side(true, known);
        search_side(false, known);
    }

    // From the new records when `from_new`, else from the old ones.
    void search_side(bool from_new, std::unordered_set<std::uint64_t>& known)
    {
        const std::vector<Profile>& from = from_new ? new_ : old_;
        const std::vector<Profile>& to = from_new ? old_ : new_;
        const std::vector<int>& held = from_new ? old_holders_ : new_holders_;
        const auto is_free_to = [&](int r) { return from_new ? free_old(r) : free_new(r); };
        // The free records of `to` holding each token, in order, all in one
        // array ([first, end) of each token); a token more records hold than
        // a search reads is left out.
        const auto indexed = [&held](size_t id) { return held[id] <= INDEXED_HOLDERS; };
        struct Span {
            int first = 0;
            int end = 0;
        };
        std::vector<Span> span(held.size());
        int filled = 0;
        for (size_t t = 0; t < held.size(); ++t) {
            span[t] = {filled, filled};
            filled += indexed(t) ? held[t] : 0;
        }
        const std::unique_ptr<int[]> holders(new int[static_cast<size_t>(filled)]);
        for (size_t r = 0; r < to.size(); ++r) {
            if (!is_free_to(static_cast<int>(r)))
                continue;
            for (const FieldTokens& f : to[r].fields) {
                for (const TokenCount& t : f.said->tokens) {
                    if (indexed(static_cast<size_t>(t.id)))
                        holders[static_cast<size_t>(span[static_cast<size_t>(t.id)].end++)] = static_cast<int>(r);
                }
            }
        }
        // The free records of `to` saying each text few of them say: a field
        // kept as it was finds its record at once, however common its words.
        std::vector<int> text_first(texts_.size() + 1, 0);
        std::vector<int> text_holders;
        {
            for (size_t r = 0; r < to.size(); ++r) {
                if (!is_free_to(static_cast<int>(r)))
                    continue;
                for (const FieldTokens& f : to[r].fields) {
                    if ((from_new ? f.said->said_old : f.said->said_new) <= FEW_SAYERS)
                        ++text_first[static_cast<size_t>(f.said->place) + 1];
                }
            }
            for (size_t t = 0; t < texts_.size(); ++t)
                text_first[t + 1] += text_first[t];
            text_holders.resize(static_cast<size_t>(text_first.back()));
            std::vector<int> next(text_first.begin(), text_first.end() - 1);
            for (size_t r = 0; r < to.size(); ++r) {
                if (!is_free_to(static_cast<int>(r)))
                    continue;
                for (const FieldTokens& f : to[r].fields) {
                    if ((from_new ? f.said->said_old : f.said->said_new) <= FEW_SAYERS)
                        text_holders[static_cast<size_t>(next[static_cast<size_t>(f.said->place)]++)] =
                            static_cast<int>(r);
                }
            }
        }
        std::vector<double> score(to.size(), 0.0);
        std::vector<int> touched;
        const auto add = [&](int other, double weight) {
            if (score[static_cast<size_t>(other)] == 0.0)
                touched.push_back(other);
            score[static_cast<size_t>(other)] += weight;
        };
        // A record's tokens that the other side holds, each with its weight,
        // and the order to read them in: fewest holders first.
        struct Readable {
            int count;  // holders on the other side
            int id;
            double weight;
            bool operator<(const Readable& other) const
            {
                return count != other.count ? count < other.count : id < other.id;
            }
        };
        std::vector<Readable> tokens;
        for (size_t r = 0; r < from.size(); ++r) {
            if (from_new ? !free_new(static_cast<int>(r)) : !free_old(static_cast<int>(r)))
                continue;
            // An old record some new record found is reached from that side.
            if (!from_new && !by_old_[r].empty())
                continue;
            tokens.clear();
            double unread = 0.0;
            for (const FieldTokens& f : from[r].fields) {
                const int place = f.said->place;
                for (int k = text_first[static_cast<size_t>(place)]; k < text_first[static_cast<size_t>(place) + 1]; ++k)
                    add(text_holders[static_cast<size_t>(k)], f.weight * f.said->mass);
                for (const TokenCount& t : f.said->tokens) {
                    const Span& held_by = span[static_cast<size_t>(t.id)];
                    const int count = held_by.end - held_by.first;
                    if (count == 0)
                        continue;
                    const double weight = f.weight * t.rarity * t.count;
                    unread += weight;
                    tokens.push_back({count, t.id, weight});
                }
            }
            // The rarest first, so many of them at most.
            const auto read = tokens.begin() + static_cast<std::ptrdiff_t>(std::min(READ_TOKENS, tokens.size()));
            std::nth_element(tokens.begin(), read, tokens.end());
            std::sort(tokens.begin(), read);
            // Stop once what is left unread could not make a record alike by
            // itself, or the budget is spent.
            const double enough = UNREAD_SHARE * unread;
            int budget = SCAN_BUDGET;
            for (auto token = tokens.begin(); token != read; ++token) {
                if (unread < enough || token->count > budget)
                    break;
                budget -= token->count;
                unread -= token->weight;
                const Span& held_by = span[static_cast<size_t>(token->id)];
                for (int k = held_by.first; k < held_by.end; ++k)
                    add(holders[static_cast<size_t>(k)], token->weight);
            }
            const auto closer = [&score](int x, int y) {
                return score[static_cast<size_t>(x)] > score[static_cast<size_t>(y)] ||
                       (score[static_cast<size_t>(x)] == score[static_cast<size_t>(y)] && x < y);
            };
            const size_t weighed = std::min(CANDIDATES, touched.size());
            std::partial_sort(touched.begin(), touched.begin() + static_cast<std::ptrdiff_t>(weighed), touched.end(),
                              closer);
            const double least = weighed ? score[static_cast<size_t>(touched.front())] * FAR_LESS : 0.0;
            for (size_t k = 0; k < weighed; ++k) {
                const int other = touched[k];
                if (score[static_cast<size_t>(other)] < least)
                    break;
                const int o = from_new ? other : static_cast<int>(r);
                const int n = from_new ? static_cast<int>(r) : other;
                if (known.insert(static_cast<std::uint64_t>(o) << 32 | static_cast<std::uint32_t>(n)).second)
                    add_candidate(o, n);
            }
            for (const int other : touched)
                score[static_cast<size_t>(other)] = 0.0;
            touched.clear();
        }
    }

    void add_candidate(int o, int n)
    {
        Candidate c;
        c.o = o;
        c.n = n;
        c.likeness = likeness(o, n);
        if (c.likeness.all <= 0.0)
            return;
        by_old_[static_cast<size_t>(o)].push_back(static_cast<int>(candidates_.size()));
        by_new_[static_cast<size_t>(n)].push_back(static_cast<int>(candidates_.size()));
        candidates_.push_back(c);
    }

    // The closest other candidate of either record of `c`.
    double closest_other(int c) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        double best = 0.0;
        for (const std::vector<int>* list :
             {&by_old_[static_cast<size_t>(cand.o)], &by_new_[static_cast<size_t>(cand.n)]}) {
            for (const int other : *list) {
                if (other != c)
                    best = std::max(best, candidates_[static_cast<size_t>(other)].likeness.all);
            }
        }
        return best;
    }

    // Two records whose passages or names are both there and not alike.
    bool who_differs(int o, int n) const
    {
        const Profile& a = old_[static_cast<size_t>(o)];
        const Profile& b = new_[static_cast<size_t>(n)];
        if (a.fields.empty() || b.fields.empty() || a.fields.front().field != 0 || b.fields.front().field != 0)
            return false;
        return field_likeness(*a.fields.front().said, *b.fields.front().said) < FLOOR;
    }

    // A pairing worth weighing: alike above the floor, or below it each
    // the other's closest by far, unless their passages or names differ.
    bool pairable(int c) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        const double likeness = cand.likeness.all;
        const bool renamed = who_differs(cand.o, cand.n);
        if (renamed && cand.likeness.rest_told < RENAMED_TOLD)
            return false;
        if (likeness >= FLOOR)
            return true;
        if (likeness < RELATIVE_LEAST || renamed)
            return false;
        const double other = closest_other(c);
        return likeness >= RELATIVE_FACTOR * other && likeness - other >= RELATIVE_GAP;
    }

    // A pair its passage or name makes while the rest of what one of its
    // records says is clearly closer to another record.
    bool contradicted(int c) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        if (!cand.likeness.by_who)
            return false;
        for (const std::vector<int>* list :
             {&by_old_[static_cast<size_t>(cand.o)], &by_new_[static_cast<size_t>(cand.n)]}) {
            for (const int other : *list) {
                const double rest = candidates_[static_cast<size_t>(other)].likeness.rest;
                if (other != c && rest >= std::max(CONTRADICTING, cand.likeness.rest + CONTRADICTION))
                    return true;
            }
        }
        return false;
    }

    // The assignment of greatest total likeness over the pairable
    // candidates, a neighbour kept adding a little, and of its pairs those
    // every other assignment is clearly worse without.
    void pair_assigned()
    {
        std::vector<int> pairable_candidates;
        for (size_t c = 0; c < candidates_.size(); ++c) {
            if (pairable(static_cast<int>(c)))
                pairable_candidates.push_back(static_cast<int>(c));
        }
        if (pairable_candidates.empty())
            return;
        const auto edges = [&](const std::vector<int>& partner_of_old) {
            std::vector<Assignment::Edge> out;
            out.reserve(pairable_candidates.size());
            for (const int c : pairable_candidates) {
                const Candidate& cand = candidates_[static_cast<size_t>(c)];
                double weight = cand.likeness.all;
                for (const int step : {-1, 1}) {
                    const int o = cand.o + step;
                    if (o >= 0 && o < static_cast<int>(old_.size()) && partner_of_old[static_cast<size_t>(o)] >= 0 &&
                        partner_of_old[static_cast<size_t>(o)] == cand.n + step)
                        weight += NEIGHBOUR;
                }
                out.push_back({cand.n, cand.o, weight});
            }
            return out;
        };
        const int rows = static_cast<int>(new_.size());
        const int cols = static_cast<int>(old_.size());
        // Once by likeness alone, then again with the neighbours that pairing keeps.
        Assignment first(rows, cols, edges(old_to_new_));
        first.solve();
        std::vector<int> partner_of_old = old_to_new_;
        for (int n = 0; n < rows; ++n) {
            if (first.col_of(n) >= 0)
                partner_of_old[static_cast<size_t>(first.col_of(n))] = n;
        }
        Assignment second(rows, cols, edges(partner_of_old));
        second.solve();
        std::unordered_map<std::uint64_t, int> candidate_of;
        for (const int c : pairable_candidates) {
            const Candidate& cand = candidates_[static_cast<size_t>(c)];
            candidate_of[static_cast<std::uint64_t>(cand.o) << 32 | static_cast<std::uint32_t>(cand.n)] = c;
        }
        std::vector<std::pair<int, int>> sure;
        for (int n = 0; n < rows; ++n) {
            const int o = second.col_of(n);
            if (o < 0)
                continue;
            const int c = candidate_of[static_cast<std::uint64_t>(o) << 32 | static_cast<std::uint32_t>(n)];
            if (second.sure(n, SURE_MARGIN) && !contradicted(c))
                sure.emplace_back(o, n);
        }
        for (const auto& [o, n] : sure)
            pair(o, n);
    }

    std::vector<Profile> old_;
    std::vector<Profile> new_;
    // Every text said, once; reserved for all the records say, as they point into it.
    std::vector<TextTokens> texts_;
    std::unordered_map<std::uint64_t, int> text_index_;  // (field, hash) -> the last text of texts_ with them
    std::vector<int> seen_;                              // by token place, while a text is read
    std::vector<int> old_holders_;                       // by token place: records of each list holding it
    std::vector<int> new_holders_;
    double telling_ = 0.0;        // the rarity of a token one record of each list holds
    double records_ = 0.0;        // of both lists
    std::vector<Candidate> candidates_;
    std::vector<std::vector<int>> by_old_;  // candidates of each old record
    std::vector<std::vector<int>> by_new_;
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
    // shot's number, it says nothing; the shots it applies to are
    // renumbered with theirs.
    RecordIdentity id;
    add_other_fields(id, setup, {"shot_id", "applicable_to"});
    return id;
}

}  // namespace cq
