#include "workspace/record_pairing.h"

#include "data/reference_tracker.h"
#include "workspace/documents.h"
#include "workspace/resource_indexes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace cq {
namespace {

// Below this likeness two records are two records: a rewording stays well
// above it, two shots of one scene that share only its common words below.
constexpr double FLOOR = 0.4;
constexpr double SHORT_FLOOR = 0.5;
// A pair stands only where every pairing of the two lists without it is
// worse by this much of total likeness.
constexpr double SURE_MARGIN = 0.1;
// Below the floor a pair is made only where each record is the other's
// closest by far: at least this alike, this many times as alike as to any
// other record, and by this much (a prompt polished past half its words,
// its people and places kept).
constexpr double RELATIVE_LEAST = 0.15;
constexpr double RELATIVE_FACTOR = 1.6;
constexpr double RELATIVE_GAP = 0.1;
constexpr size_t RELATIVE_WITNESSES = 5;
// Nor where a field that tells this much says them apart (shares less than APART).
constexpr double RELATIVE_AGAINST = 0.3;
constexpr double APART = 0.2;
// A pair its passage or name makes, while the rest of what a record says is
// this much closer to another record (and at least CONTRADICTING alike to
// it), is not sure.
constexpr double CONTRADICTION = 0.3;
constexpr double CONTRADICTING = 0.35;
// Records whose passages or names differ are the same record only where
// the rest of what they say tells this much (as two fields that each tell
// all): a thin character renamed is new.
constexpr double RENAMED_TOLD = 1.5;
constexpr double RENAMED_REST = 0.7;
// A neighbour that stays a neighbour: a little evidence, never enough to
// outweigh what the records say (two of them stay below SURE_MARGIN).
constexpr double NEIGHBOUR = 0.015;
// A field one record fills and the other does not tells this share of what
// it says against them.
constexpr double ONE_SIDED = 0.5;
// Fields that tell little weigh in as if they told this much: a shot alike
// only in its scene's name, or in words every shot says, is not alike.
constexpr double LEAST_TOLD = 0.3;
// A pair by passage or name while one of its records says this little of
// itself beside it and the other this much (RENAMED_TOLD) is not sure.
constexpr double THIN_TOLD = 0.5;
// A pair by passage or name whose records are alike in the rest of what
// they say less than this, one saying less than THINNER of what the other
// says, is not sure.
constexpr double REST_APART = 0.1;
constexpr double THINNER = 0.25;
// The weightiest field (but who a record is) of a pair is at least this
// alike, unless their passages or names are: a shot of another action by
// another person is another shot, whatever camera move they share.
constexpr double MAIN_LEAST = 0.3;
// Ways round a sure pair ruled out by what tells records apart, at most.
constexpr int EXPLAINED_AWAY = 6;
// A record prefers one of two records when it says at least this share of
// what only that one says, and this many times what only the other says.
constexpr double LEANING = 0.15;
constexpr double LEANING_FACTOR = 4.0;
// Records alike in everything paired by their neighbours while their class
// pairs are this few; past that, in their order.
constexpr size_t MEMBER_PAIRS_WEIGHED = 4096;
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
constexpr double PROMPT_WEIGHT = 1.5;
// The field of the people a shot shows, named apart from any key a record
// of another kind may have.
const QString SHOT_PEOPLE = QStringLiteral("shot people");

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

void add_field(RecordIdentity& id, const QString& name, const QString& text, double weight)
{
    id.fields.push_back({name, text, weight});
}

void add_field(RecordIdentity& id, const char* name, const QString& text, double weight)
{
    add_field(id, QString::fromLatin1(name), text, weight);
}

// Every member of a record but those named and those tools write, each a
// field; a prompt, which says what the record shows, weighs as a shot's does.
void add_other_fields(RecordIdentity& id, const Json& record, std::initializer_list<const char*> skipped)
{
    if (!record.is_object())
        return;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const std::string& key = it.key();
        if (written_by_tools(key) ||
            std::any_of(skipped.begin(), skipped.end(), [&key](const char* s) { return key == s; }))
            continue;
        const bool prompt = key.size() >= 6 && key.compare(key.size() - 6, 6, "prompt") == 0;
        id.fields.push_back({qs(key), texts_of(&it.value()), prompt ? PROMPT_WEIGHT : 1.0});
    }
}

// A text as the pairing reads it: punctuation and blanks say nothing of
// which record it is, and a rewording changes them first.
QString without_punctuation(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isPunct() && !c.isSpace() && !c.isSymbol())
            out.append(c);
    }
    return out;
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
    double rest_old = 0.0;   // how much all each says beside who it is tells, alone
    double rest_new = 0.0;
    double main_likeness = 1.0;  // of the weightiest field (but who) they both fill
    double against = 0.0;        // how much the most telling field (but the weightiest) they say apart tells
    bool by_who = false;         // their passages or names were weighed
    bool who_alike = false;      // and are alike
    bool people_apart = false;   // both shots name their people and share none
};

// A pairing of an old class and a new class weighed in full.
struct Candidate {
    int o = -1;
    int n = -1;
    bool alike = false;  // alike in everything
    Likeness likeness;
};

// --- the assignment ----------------------------------------------------------------------------

// The pairing of rows and columns of greatest total weight, a row holding
// `supply` units and a column taking `capacity` (records alike in
// everything are one row or column), each unit free to stay unpaired, and
// whether the units of an edge are sure: a minimum-cost flow over the
// candidate edges (a unit costs `top` less its edge's weight, a unit alone
// costs `top`), grown a unit at a time along the cheapest way, each a
// Dijkstra over costs the node potentials keep non-negative. The same
// potentials tell what the best pairing with one unit fewer on an edge
// loses: the cheapest way round from the edge's row back to its column.
class Assignment {
public:
    struct Edge {
        int row = 0;
        int col = 0;
        double weight = 0.0;
    };

    Assignment(std::vector<int> supply, std::vector<int> capacity, std::vector<Edge> edges)
        : rows_(static_cast<int>(supply.size())), cols_(static_cast<int>(capacity.size())), sink_(rows_ + cols_),
          supply_(std::move(supply)), capacity_(std::move(capacity)), edges_(std::move(edges)), flow_(edges_.size(), 0),
          row_edges_(static_cast<size_t>(rows_)), col_edges_(static_cast<size_t>(cols_)),
          alone_(static_cast<size_t>(rows_), 0), used_(static_cast<size_t>(cols_), 0),
          potential_(static_cast<size_t>(sink_) + 1, 0.0), dist_(static_cast<size_t>(sink_) + 1, INFINITY),
          parent_(static_cast<size_t>(sink_) + 1, -1), parent_edge_(static_cast<size_t>(sink_) + 1, -1)
    {
        for (const Edge& e : edges_)
            top_ = std::max(top_, e.weight);
        for (size_t e = 0; e < edges_.size(); ++e) {
            row_edges_[static_cast<size_t>(edges_[e].row)].push_back(static_cast<int>(e));
            col_edges_[static_cast<size_t>(edges_[e].col)].push_back(static_cast<int>(e));
        }
    }

    void solve()
    {
        for (int r = 0; r < rows_; ++r) {
            if (row_edges_[static_cast<size_t>(r)].empty())
                continue;
            for (int unit = 0; unit < supply_[static_cast<size_t>(r)]; ++unit)
                add_unit(r);
        }
        // The sink reaches every column in use (setting a unit free) and
        // every row with a unit alone (pairing it after all), the cheapest
        // first.
        for (int c = 0; c < cols_; ++c) {
            if (used_[static_cast<size_t>(c)] > 0)
                from_sink_.emplace_back(reduced(0.0, sink_, rows_ + c), rows_ + c);
        }
        for (int r = 0; r < rows_; ++r) {
            if (alone_[static_cast<size_t>(r)] > 0)
                from_sink_.emplace_back(reduced(-top_, sink_, r), r);
        }
        std::sort(from_sink_.begin(), from_sink_.end());
    }

    const std::vector<Edge>& edges() const { return edges_; }
    // The units a column takes beyond those it is given.
    int spare(int col) const { return capacity_[static_cast<size_t>(col)] - used_[static_cast<size_t>(col)]; }
    bool holds(int row, int col) const
    {
        for (const int e : row_edges_[static_cast<size_t>(row)]) {
            if (edges_[static_cast<size_t>(e)].col == col)
                return flow_[static_cast<size_t>(e)] > 0;
        }
        return false;
    }
    // A column the row has units on, but `except`; -1 for none.
    int partner_of_row(int row, int except) const
    {
        for (const int e : row_edges_[static_cast<size_t>(row)]) {
            if (flow_[static_cast<size_t>(e)] > 0 && edges_[static_cast<size_t>(e)].col != except)
                return edges_[static_cast<size_t>(e)].col;
        }
        return -1;
    }
    int flow(int edge) const { return flow_[static_cast<size_t>(edge)]; }

    // Whether every pairing with one unit fewer on `edge` loses at least
    // `margin`, but those `prefers(row, own, other)` rules out: a row that
    // would take another column though it says what tells its own column
    // from that one, or a row that would give its column up for the edge's
    // though it says what tells the two apart in favour of its own.
    template <typename Prefers>
    bool sure(int edge, double margin, const Prefers& prefers)
    {
        excluded_.assign(1, edge);
        const int start = edges_[static_cast<size_t>(edge)].row;
        const int own = edges_[static_cast<size_t>(edge)].col;
        const int target = rows_ + own;
        for (int tries = 0; tries < EXPLAINED_AWAY; ++tries) {
            std::vector<std::pair<int, int>> path;  // (node, edge into it), from the target back
            search(start, margin, [&](int node, double) {
                if (node != target)
                    return false;
                for (int at = node; at >= 0; at = parent_[static_cast<size_t>(at)])
                    path.emplace_back(at, parent_edge_[static_cast<size_t>(at)]);
                return true;
            });
            if (path.empty())
                break;
            // The first step takes the row elsewhere; the last brings
            // another row to the edge's column.
            const auto [first, first_edge] = path[path.size() - 2];
            const auto [last_from, last_from_edge] = path[1];
            const int last_edge = path[0].second;
            if (!is_row(first) && first != sink_ && prefers(start, own, first - rows_)) {
                excluded_.push_back(first_edge);
            } else if (is_row(last_from) && path.size() >= 3 && !is_row(path[2].first) && path[2].first != sink_ &&
                       prefers(last_from, path[2].first - rows_, own)) {
                excluded_.push_back(last_edge);
            } else {
                excluded_.clear();
                return false;
            }
            (void)last_from_edge;
        }
        excluded_.clear();
        return true;
    }

private:
    using Queue = std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>, std::greater<>>;

    bool is_row(int node) const { return node < rows_; }
    bool excluded(int e) const { return std::find(excluded_.begin(), excluded_.end(), e) != excluded_.end(); }
    double cost(int e) const { return top_ - edges_[static_cast<size_t>(e)].weight; }
    double reduced(double c, int from, int to) const
    {
        return std::max(0.0, c + potential_[static_cast<size_t>(from)] - potential_[static_cast<size_t>(to)]);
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

    // The arcs of the residual graph out of `node`, reached at `d`: a unit
    // at a row may go alone or take a column; a column gives back a unit of
    // a row it holds, or, with room, leads to the sink; the sink, in a
    // search for another way round, sets a unit in use free or pairs a unit
    // alone.
    void expand(Queue& queue, int node, double d, double bound)
    {
        if (node == sink_) {
            if (adding_ >= 0)
                return;
            for (const auto& [r, next] : from_sink_) {
                if (d + r >= bound)
                    break;
                relax(queue, next, d + r, sink_, -1);
            }
            return;
        }
        if (is_row(node)) {
            relax(queue, sink_, d + reduced(top_, node, sink_), node, -1);
            for (const int e : row_edges_[static_cast<size_t>(node)]) {
                const int col = rows_ + edges_[static_cast<size_t>(e)].col;
                if (!excluded(e) && flow_[static_cast<size_t>(e)] < supply_[static_cast<size_t>(node)])
                    relax(queue, col, d + reduced(cost(e), node, col), node, e);
            }
            return;
        }
        const int c = node - rows_;
        for (const int e : col_edges_[static_cast<size_t>(c)]) {
            if (!excluded(e) && flow_[static_cast<size_t>(e)] > 0) {
                const int row = edges_[static_cast<size_t>(e)].row;
                relax(queue, row, d + reduced(-cost(e), node, row), node, e);
            }
        }
        if (used_[static_cast<size_t>(c)] < capacity_[static_cast<size_t>(c)])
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
            expand(queue, node, d, bound);
        }
        for (const int node : touched_)
            dist_[static_cast<size_t>(node)] = INFINITY;
        touched_.clear();
    }

    // A unit of the row paired (or left alone) along the cheapest way to the sink.
    void add_unit(int r)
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
            const auto [to, edge] = path[k];
            if (to == sink_) {
                if (is_row(from))
                    ++alone_[static_cast<size_t>(from)];
                else
                    ++used_[static_cast<size_t>(from - rows_)];
            } else if (is_row(from)) {
                ++flow_[static_cast<size_t>(edge)];
            } else {
                --flow_[static_cast<size_t>(edge)];
            }
        }
    }

    int rows_;
    int cols_;
    int sink_;
    double top_ = 0.0;
    std::vector<int> supply_;
    std::vector<int> capacity_;
    std::vector<Edge> edges_;
    std::vector<int> flow_;
    std::vector<std::vector<int>> row_edges_;
    std::vector<std::vector<int>> col_edges_;
    std::vector<int> alone_;  // units of each row alone
    std::vector<int> used_;   // units each column takes
    std::vector<double> potential_;
    std::vector<double> dist_;
    std::vector<int> parent_;
    std::vector<int> parent_edge_;
    std::vector<int> touched_;
    std::vector<std::pair<int, double>> taken_;
    std::vector<std::pair<double, int>> from_sink_;
    int adding_ = -1;            // the row a unit is being added at: its search ends at the sink
    std::vector<int> excluded_;  // edges a search for another way round must not use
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
        new_to_old_.assign(new_.size(), -1);
    }

    std::vector<int> source()
    {
        if (old_.empty() || new_.empty())
            return new_to_old_;
        find_candidates();
        pair_assigned();
        return new_to_old_;
    }

private:
    // Records alike in everything, one list's: a class, which the pairing
    // takes as one record of as many units as it has members.
    struct Class {
        int first = 0;             // its first member, whose profile all share
        std::vector<int> members;  // in order
    };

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

    // Each record's texts and tokens; the classes of each list; and, by
    // class, how many of each list say each text and hold each token, and
    // how rare each token is.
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
        const auto build = [&](const RecordIdentity& id) {
            Profile p;
            p.fields.reserve(1 + id.fields.size());
            std::uint64_t said = qHash(id.who);
            const auto add = [&](int field, double weight, const QString& as_said) {
                const QString text = without_punctuation(as_said);
                const uint hash = qHash(text);
                said = (said * 1000003u) ^ (static_cast<std::uint64_t>(field) << 32 | hash);
                if (!text.isEmpty())
                    p.fields.push_back({field, weight, &said_text(field, text, hash, table)});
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
            old_.push_back(build(id));
        new_.reserve(news.size());
        for (const RecordIdentity& id : news)
            new_.push_back(build(id));
        old_classes_ = classes_of(old_, old_class_);
        new_classes_ = classes_of(new_, new_class_);
        const auto count = [this](const std::vector<Profile>& side, const std::vector<Class>& classes, bool old_side) {
            for (const Class& c : classes) {
                for (const FieldTokens& f : side[static_cast<size_t>(c.first)].fields) {
                    TextTokens& text = texts_[static_cast<size_t>(f.said->place)];
                    ++(old_side ? text.said_old : text.said_new);
                    for (const TokenCount& t : text.tokens) {
                        if (t.id >= static_cast<int>(old_holders_.size())) {
                            old_holders_.resize(static_cast<size_t>(t.id) + 1, 0);
                            new_holders_.resize(static_cast<size_t>(t.id) + 1, 0);
                        }
                        ++(old_side ? old_holders_ : new_holders_)[static_cast<size_t>(t.id)];
                    }
                }
            }
        };
        count(old_, old_classes_, true);
        count(new_, new_classes_, false);
        if (const auto people = field_ids.find(SHOT_PEOPLE); people != field_ids.end())
            people_field_ = people->second;
        // How many distinct texts each field has for the classes of a list
        // filling it, on the two lists' average.
        diversity_.assign(field_ids.size() + 1, 0.0);
        for (const auto& [side, classes] : {std::pair{&old_, &old_classes_}, std::pair{&new_, &new_classes_}}) {
            std::vector<int>& filled = side == &old_ ? filled_old_ : filled_new_;
            filled.assign(field_ids.size() + 1, 0);
            std::unordered_set<const TextTokens*> seen;
            std::vector<int> distinct(field_ids.size() + 1, 0);
            for (const Class& c : *classes) {
                for (const FieldTokens& f : (*side)[static_cast<size_t>(c.first)].fields) {
                    ++filled[static_cast<size_t>(f.field)];
                    if (seen.insert(f.said).second)
                        ++distinct[static_cast<size_t>(f.field)];
                }
            }
            for (size_t f = 0; f < filled.size(); ++f)
                diversity_[f] += 0.5 * (filled[f] > 0 ? static_cast<double>(distinct[f]) / filled[f] : 1.0);
        }
        const double records = static_cast<double>(old_classes_.size() + new_classes_.size());
        std::vector<double> rarity(old_holders_.size());
        for (size_t t = 0; t < rarity.size(); ++t) {
            const int holding = old_holders_[t] + new_holders_[t];
            rarity[t] = holding > 0 ? std::log((records + 1.0) / holding) : 0.0;
        }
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

    // The classes of records alike in everything (the same hash of all they
    // say, and the same texts), in the order of their first members.
    static std::vector<Class> classes_of(const std::vector<Profile>& side, std::vector<int>& class_of)
    {
        std::vector<Class> classes;
        class_of.assign(side.size(), -1);
        std::unordered_map<std::uint64_t, std::vector<int>> by_signature;  // -> classes
        for (size_t r = 0; r < side.size(); ++r) {
            std::vector<int>& same = by_signature[side[r].signature];
            int found = -1;
            for (const int c : same) {
                if (alike(side[static_cast<size_t>(classes[static_cast<size_t>(c)].first)], side[r])) {
                    found = c;
                    break;
                }
            }
            if (found < 0) {
                found = static_cast<int>(classes.size());
                classes.push_back({static_cast<int>(r), {}});
                same.push_back(found);
            }
            classes[static_cast<size_t>(found)].members.push_back(static_cast<int>(r));
            class_of[r] = found;
        }
        return classes;
    }

    static bool alike(const Profile& a, const Profile& b)
    {
        if (a.signature != b.signature || a.fields.size() != b.fields.size())
            return false;
        for (size_t i = 0; i < a.fields.size(); ++i) {
            if (a.fields[i].said != b.fields[i].said)
                return false;
        }
        return true;
    }

    // How much of each text the other keeps, by the rarity of what they
    // share, on average: a text kept whole inside a longer rewording stays
    // close to it.
    static double field_likeness(const TextTokens& a, const TextTokens& b)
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

    // Two texts of a field as alike as their tokens say; but a passage or
    // name that the other list says as it stands, as often, was not
    // reworded, so it is no closer to any other than to none (a passage
    // with one name changed is another shot's passage).
    double field_likeness(const FieldTokens& x, const FieldTokens& y) const
    {
        const TextTokens& a = *x.said;
        const TextTokens& b = *y.said;
        if (x.field == 0 && &a != &b && (a.said_new >= a.said_old || b.said_old >= b.said_new))
            return 0.0;
        return field_likeness(a, b);
    }

    // How much a text tells of which record says it: an equal text on both
    // sides as much as few records say it (a passage or name that several
    // records of a list share tells nothing of which one), any other as much
    // as its tokens are rare.
    double telling(const TextTokens& text) const
    {
        if (text.length == 0 || telling_ <= 0.0)
            return 0.0;
        return std::min(1.0, text.mass / text.length / telling_);
    }
    double telling(const FieldTokens& x, const FieldTokens& y) const
    {
        const TextTokens& a = *x.said;
        if (&a == y.said) {
            const int sayers = std::max(a.said_old, a.said_new);
            if (x.field == 0 && sayers > 1)
                return 0.0;
            // A field whose texts recur (a camera move, a shot size) tells
            // as little by one of them as its few distinct texts do.
            const double whole = std::log((records_ + 1.0) / (a.said_old + a.said_new)) / telling_ / sayers;
            return x.field == 0 ? whole : whole * diversity_[static_cast<size_t>(x.field)];
        }
        return 0.5 * (telling(a) + telling(*y.said));
    }

    // What the fields both records fill say, each by its weight and by how
    // much it tells; a pair of which little tells anything is not alike.
    Likeness likeness(int old_class, int new_class) const
    {
        const Profile& a = old_[static_cast<size_t>(old_classes_[static_cast<size_t>(old_class)].first)];
        const Profile& b = new_[static_cast<size_t>(new_classes_[static_cast<size_t>(new_class)].first)];
        struct Sum {
            double alike = 0.0;
            double told = 0.0;
            double mean() const { return told > 0.0 ? alike / told * std::min(1.0, told / LEAST_TOLD) : 0.0; }
        } all, rest;
        Likeness out;
        double main_weight = 0.0;
        double main_told = 0.0;
        int main_field = -1;
        std::vector<std::pair<int, double>> apart;  // (field, how much it tells) of fields alike less than APART
        bool who_same = false;
        for (size_t i = 0, j = 0; i < a.fields.size() || j < b.fields.size();) {
            const bool in_a = i < a.fields.size() && (j >= b.fields.size() || a.fields[i].field <= b.fields[j].field);
            const bool in_b = j < b.fields.size() && (i >= a.fields.size() || b.fields[j].field <= a.fields[i].field);
            if (in_a && a.fields[i].field != 0)
                out.rest_old += a.fields[i].weight * telling(*a.fields[i].said);
            if (in_b && b.fields[j].field != 0)
                out.rest_new += b.fields[j].weight * telling(*b.fields[j].said);
            if (!(in_a && in_b)) {
                // What one says of itself and the other not at all (but a
                // passage given to a shot that had none, or a field the
                // other list never fills) counts half against.
                const FieldTokens& only = in_a ? a.fields[i++] : b.fields[j++];
                const std::vector<int>& filled = in_a ? filled_new_ : filled_old_;
                if (only.field != 0 && filled[static_cast<size_t>(only.field)] > 0) {
                    const double told = ONE_SIDED * only.weight * telling(*only.said);
                    all.told += told;
                    rest.told += told;
                }
                continue;
            }
            const FieldTokens& x = a.fields[i++];
            const FieldTokens& y = b.fields[j++];
            const double told = x.weight * telling(x, y);
            const double likeness = field_likeness(x, y);
            const double alike = told * likeness;
            for (Sum* sum : {&all, &rest}) {
                if (sum == &rest && x.field == 0)
                    continue;
                sum->alike += alike;
                sum->told += told;
            }
            if (x.field == 0) {
                out.by_who = told > 0.0;
                who_same = x.said == y.said;
                continue;
            }
            if (x.field == people_field_ && likeness <= 0.0)
                out.people_apart = true;
            apart.emplace_back(x.field, likeness < APART ? told : 0.0);
            if (x.weight > main_weight || (x.weight == main_weight && told > main_told)) {
                main_weight = x.weight;
                main_told = told;
                main_field = x.field;
                out.main_likeness = likeness;
            }
        }
        // Fields beside the weightiest one that say them apart.
        for (const auto& [field, told] : apart) {
            if (field != main_field)
                out.against = std::max(out.against, told);
        }
        out.all = all.mean();
        out.rest = rest.mean();
        // An equal passage or name says who the record is; a nearly equal
        // one (a typo fixed, or its people changed) does not by itself.
        out.who_alike = out.by_who && who_same;
        out.rest_told = rest.told;
        return out;
    }

    // The closest old classes of each new class, found through the rarest
    // tokens they share wherever they stand and through the texts few say,
    // and the closest new classes of an old class none found; weighed in
    // full. Classes alike in everything across the lists are each other's
    // candidates at once.
    void find_candidates()
    {
        by_old_.resize(old_classes_.size());
        by_new_.resize(new_classes_.size());
        std::unordered_map<std::uint64_t, std::vector<int>> olds;
        for (size_t c = 0; c < old_classes_.size(); ++c)
            olds[old_[static_cast<size_t>(old_classes_[c].first)].signature].push_back(static_cast<int>(c));
        std::unordered_set<std::uint64_t> known;
        for (size_t c = 0; c < new_classes_.size(); ++c) {
            const Profile& p = new_[static_cast<size_t>(new_classes_[c].first)];
            const auto same = olds.find(p.signature);
            if (same == olds.end())
                continue;
            for (const int o : same->second) {
                if (alike(old_[static_cast<size_t>(old_classes_[static_cast<size_t>(o)].first)], p)) {
                    known.insert(static_cast<std::uint64_t>(o) << 32 | static_cast<std::uint32_t>(c));
                    add_candidate(o, static_cast<int>(c), true);
                }
            }
        }
        search_side(true, known);
        search_side(false, known);
    }

    // From the new classes when `from_new`, else from the old ones none found.
    void search_side(bool from_new, std::unordered_set<std::uint64_t>& known)
    {
        const std::vector<Profile>& from = from_new ? new_ : old_;
        const std::vector<Profile>& to = from_new ? old_ : new_;
        const std::vector<Class>& from_classes = from_new ? new_classes_ : old_classes_;
        const std::vector<Class>& to_classes = from_new ? old_classes_ : new_classes_;
        const std::vector<int>& held = from_new ? old_holders_ : new_holders_;
        // The classes of `to` holding each token, in order, all in one array
        // ([first, end) of each token); a token more classes hold than a
        // search reads is left out.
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
        // The classes of `to` saying each text few of them say: a field kept
        // as it was finds its record at once, however common its words.
        std::vector<int> text_first(texts_.size() + 1, 0);
        const auto few = [from_new](const TextTokens& text) {
            return (from_new ? text.said_old : text.said_new) <= FEW_SAYERS;
        };
        for (size_t c = 0; c < to_classes.size(); ++c) {
            for (const FieldTokens& f : to[static_cast<size_t>(to_classes[c].first)].fields) {
                for (const TokenCount& t : f.said->tokens) {
                    if (indexed(static_cast<size_t>(t.id)))
                        holders[static_cast<size_t>(span[static_cast<size_t>(t.id)].end++)] = static_cast<int>(c);
                }
                if (few(*f.said))
                    ++text_first[static_cast<size_t>(f.said->place) + 1];
            }
        }
        for (size_t t = 0; t < texts_.size(); ++t)
            text_first[t + 1] += text_first[t];
        std::vector<int> text_holders(static_cast<size_t>(text_first.back()));
        {
            std::vector<int> next(text_first.begin(), text_first.end() - 1);
            for (size_t c = 0; c < to_classes.size(); ++c) {
                for (const FieldTokens& f : to[static_cast<size_t>(to_classes[c].first)].fields) {
                    if (few(*f.said))
                        text_holders[static_cast<size_t>(next[static_cast<size_t>(f.said->place)]++)] =
                            static_cast<int>(c);
                }
            }
        }
        std::vector<double> score(to_classes.size(), 0.0);
        std::vector<int> touched;
        const auto add = [&](int other, double weight) {
            if (score[static_cast<size_t>(other)] == 0.0)
                touched.push_back(other);
            score[static_cast<size_t>(other)] += weight;
        };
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
        for (size_t c = 0; c < from_classes.size(); ++c) {
            // An old class some new class found is reached from that side.
            if (!from_new && !by_old_[c].empty())
                continue;
            tokens.clear();
            double unread = 0.0;
            for (const FieldTokens& f : from[static_cast<size_t>(from_classes[c].first)].fields) {
                const int place = f.said->place;
                for (int k = text_first[static_cast<size_t>(place)]; k < text_first[static_cast<size_t>(place) + 1];
                     ++k)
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
                const int o = from_new ? other : static_cast<int>(c);
                const int n = from_new ? static_cast<int>(c) : other;
                if (known.insert(static_cast<std::uint64_t>(o) << 32 | static_cast<std::uint32_t>(n)).second)
                    add_candidate(o, n, false);
            }
            for (const int other : touched)
                score[static_cast<size_t>(other)] = 0.0;
            touched.clear();
        }
    }

    void add_candidate(int o, int n, bool alike)
    {
        Candidate c;
        c.o = o;
        c.n = n;
        c.alike = alike;
        c.likeness = likeness(o, n);
        if (alike)
            c.likeness.all = 1.0;
        if (c.likeness.all <= 0.0)
            return;
        by_old_[static_cast<size_t>(o)].push_back(static_cast<int>(candidates_.size()));
        by_new_[static_cast<size_t>(n)].push_back(static_cast<int>(candidates_.size()));
        candidates_.push_back(c);
    }

    // The closest other candidate of either class of `c`.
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
    bool who_differs(int old_class, int new_class) const
    {
        const Profile& a = old_[static_cast<size_t>(old_classes_[static_cast<size_t>(old_class)].first)];
        const Profile& b = new_[static_cast<size_t>(new_classes_[static_cast<size_t>(new_class)].first)];
        if (a.fields.empty() || b.fields.empty() || a.fields.front().field != 0 || b.fields.front().field != 0)
            return false;
        return field_likeness(a.fields.front(), b.fields.front()) < FLOOR;
    }

    // A pairing worth weighing: records alike in everything; alike above
    // the floor, their weightiest field too unless their passages or names
    // are equal; or below it each the other's closest by far, nothing they
    // say pointing apart. Records whose passages or names differ are one
    // record renamed only where the rest is that record's, and tells much.
    bool pairable(int c) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        if (cand.alike)
            return true;
        const Likeness& l = cand.likeness;
        const bool renamed = who_differs(cand.o, cand.n);
        if (renamed && (l.rest_told < RENAMED_TOLD || l.rest < RENAMED_REST))
            return false;
        // A shot of other people is another shot, however alike its action
        // and place, unless its passage says it is this one.
        if (l.people_apart && !l.who_alike)
            return false;
        // In a short list rarity cannot tell a place or a light every shot
        // of it shares from what is a shot's own: more must agree, and
        // "by far" has too few to be far from.
        const bool short_list = std::min(old_classes_.size(), new_classes_.size()) < RELATIVE_WITNESSES;
        if (l.all >= (short_list ? SHORT_FLOOR : FLOOR))
            return l.who_alike || l.main_likeness >= MAIN_LEAST;
        if (short_list || renamed || l.all < RELATIVE_LEAST || l.main_likeness < RELATIVE_LEAST ||
            l.against >= RELATIVE_AGAINST)
            return false;
        const double other = closest_other(c);
        return l.all >= RELATIVE_FACTOR * other && l.all - other >= RELATIVE_GAP;
    }

    // A pair its passage or name makes while the rest of what its records
    // say points another way: clearly closer to another record, or said by
    // one of them alone (a thin character given a rich one's name).
    bool contradicted(int c) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        if (cand.alike || !cand.likeness.by_who)
            return false;
        const double thin = std::min(cand.likeness.rest_old, cand.likeness.rest_new);
        const double thick = std::max(cand.likeness.rest_old, cand.likeness.rest_new);
        if (thin < THIN_TOLD && thick >= RENAMED_TOLD)
            return true;
        // One name over two records that agree in nothing else, one of
        // which says far less of itself than the other.
        if (cand.likeness.rest < REST_APART && thin < THINNER * thick)
            return true;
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

    // A pair one of whose records is about as close to another record
    // (taken or not) and does not say what tells the two apart: what is
    // left when its closest is taken is not therefore its own.
    bool rivalled(int c, const Assignment& assignment) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        if (cand.alike)
            return false;
        const double near = cand.likeness.all - SURE_MARGIN;
        for (const int other : by_new_[static_cast<size_t>(cand.n)]) {
            const Candidate& rival = candidates_[static_cast<size_t>(other)];
            if (other != c && rival.likeness.all > near && !leans_to(cand.n, cand.o, rival.o))
                return true;
        }
        for (const int other : by_old_[static_cast<size_t>(cand.o)]) {
            const Candidate& rival = candidates_[static_cast<size_t>(other)];
            // A class of twins with members to spare leaves room for it.
            if (other == c || rival.likeness.all <= near || assignment.holds(rival.n, cand.o) ||
                assignment.spare(cand.o) > 0)
                continue;
            // The rival new class is another's: clearly closer to it, or
            // saying what tells the two apart.
            const int its_own = assignment.partner_of_row(rival.n, cand.o);
            if (its_own < 0)
                return true;
            if (likeness_of(its_own, rival.n) < rival.likeness.all + SURE_MARGIN && !leans_to(rival.n, its_own, cand.o))
                return true;
        }
        return false;
    }

    // The likeness of a candidate pair of classes, 0 for none.
    double likeness_of(int old_class, int new_class) const
    {
        for (const int c : by_new_[static_cast<size_t>(new_class)]) {
            if (candidates_[static_cast<size_t>(c)].o == old_class)
                return candidates_[static_cast<size_t>(c)].likeness.all;
        }
        return 0.0;
    }

    // Whether the new class says what tells the old class `own` from
    // `other` (a shot size, a name), and not what tells `other` from `own`:
    // of near-twins, the one it is.
    bool leans_to(int new_class, int own, int other) const
    {
        const Profile& n = new_[static_cast<size_t>(new_classes_[static_cast<size_t>(new_class)].first)];
        const Profile& a = old_[static_cast<size_t>(old_classes_[static_cast<size_t>(own)].first)];
        const Profile& b = old_[static_cast<size_t>(old_classes_[static_cast<size_t>(other)].first)];
        static const std::vector<TokenCount> none;
        const auto tokens_of = [](const Profile& p, int field) -> const std::vector<TokenCount>& {
            for (const FieldTokens& f : p.fields) {
                if (f.field == field)
                    return f.said->tokens;
            }
            return none;
        };
        double own_only = 0.0;    // what only `own` says
        double said_own = 0.0;    // of that, what the new class says
        double said_other = 0.0;  // of what only `other` says, what the new class says
        std::set<int> fields;
        for (const Profile* p : {&a, &b})
            for (const FieldTokens& f : p->fields)
                fields.insert(f.field);
        for (const int field : fields) {
            const std::vector<TokenCount>& x = tokens_of(a, field);
            const std::vector<TokenCount>& y = tokens_of(b, field);
            if (&x == &y)
                continue;
            const std::vector<TokenCount>& z = tokens_of(n, field);
            double weight = 1.0;
            for (const Profile* p : {&a, &b})
                for (const FieldTokens& f : p->fields)
                    weight = f.field == field ? f.weight : weight;
            // The counts of each token in the three texts, by place.
            std::map<int, std::array<int, 3>> counts;
            std::map<int, double> rarity;
            for (const auto& [list, slot] : {std::pair{&x, 0}, std::pair{&y, 1}, std::pair{&z, 2}}) {
                for (const TokenCount& t : *list) {
                    counts[t.id][static_cast<size_t>(slot)] = t.count;
                    rarity[t.id] = t.rarity;
                }
            }
            for (const auto& [id, c] : counts) {
                const double r = weight * rarity[id];
                const int only_own = std::max(0, c[0] - c[1]);
                const int only_other = std::max(0, c[1] - c[0]);
                own_only += only_own * r;
                // What the new class says past what the other holds of it.
                said_own += std::min(only_own, std::max(0, c[2] - c[1])) * r;
                said_other += std::min(only_other, std::max(0, c[2] - c[0])) * r;
            }
        }
        return own_only > 0.0 && said_own >= LEANING * own_only && said_own >= LEANING_FACTOR * said_other;
    }

    // The assignment of greatest total likeness over the pairable
    // candidates, a neighbour kept adding a little, and of its pairs those
    // every other assignment is clearly worse without; then the members of
    // each class pair so paired, neighbours kept first.
    void pair_assigned()
    {
        std::vector<int> pairable_candidates;
        for (size_t c = 0; c < candidates_.size(); ++c) {
            if (pairable(static_cast<int>(c)))
                pairable_candidates.push_back(static_cast<int>(c));
        }
        if (pairable_candidates.empty())
            return;
        std::vector<int> supply(new_classes_.size());
        std::vector<int> capacity(old_classes_.size());
        for (size_t c = 0; c < new_classes_.size(); ++c)
            supply[c] = static_cast<int>(new_classes_[c].members.size());
        for (size_t c = 0; c < old_classes_.size(); ++c)
            capacity[c] = static_cast<int>(old_classes_[c].members.size());
        // A neighbour kept: the classes of the records beside a pair of
        // single records are paired in `kept` too.
        const auto edges = [&](const std::set<std::pair<int, int>>& kept) {
            std::vector<Assignment::Edge> out;
            out.reserve(pairable_candidates.size());
            for (const int c : pairable_candidates) {
                const Candidate& cand = candidates_[static_cast<size_t>(c)];
                double weight = cand.likeness.all;
                const Class& a = old_classes_[static_cast<size_t>(cand.o)];
                const Class& b = new_classes_[static_cast<size_t>(cand.n)];
                if (a.members.size() == 1 && b.members.size() == 1) {
                    for (const int step : {-1, 1}) {
                        const int o = a.first + step;
                        const int n = b.first + step;
                        if (o >= 0 && o < static_cast<int>(old_.size()) && n >= 0 &&
                            n < static_cast<int>(new_.size()) &&
                            kept.count({old_class_[static_cast<size_t>(o)], new_class_[static_cast<size_t>(n)]}))
                            weight += NEIGHBOUR;
                    }
                }
                out.push_back({cand.n, cand.o, weight});
            }
            return out;
        };
        // Once by likeness alone, then again with the neighbours that pairing keeps.
        Assignment first(supply, capacity, edges({}));
        first.solve();
        std::set<std::pair<int, int>> kept;
        for (size_t e = 0; e < first.edges().size(); ++e) {
            if (first.flow(static_cast<int>(e)) > 0)
                kept.emplace(first.edges()[e].col, first.edges()[e].row);
        }
        Assignment second(std::move(supply), std::move(capacity), edges(kept));
        second.solve();
        std::vector<std::pair<int, int>> sure;  // (edge, units)
        for (size_t e = 0; e < second.edges().size(); ++e) {
            const int units = second.flow(static_cast<int>(e));
            if (units <= 0)
                continue;
            const int c = pairable_candidates[e];
            const bool is_sure = second.sure(static_cast<int>(e), SURE_MARGIN,
                                             [this](int n, int own, int other) { return leans_to(n, own, other); });
            if (is_sure && !contradicted(c) && !rivalled(c, second))
                sure.emplace_back(c, units);
        }
        pair_members(sure);
    }

    // The members of each class pair, as many as its units: single records
    // first, then, over and over, the members whose neighbours are paired
    // to each other's neighbours, and where none are, the members of the
    // largest class pair left in their order.
    void pair_members(const std::vector<std::pair<int, int>>& sure)
    {
        std::vector<int> old_to_new(old_.size(), -1);
        const auto pair = [&](int o, int n) {
            new_to_old_[static_cast<size_t>(n)] = o;
            old_to_new[static_cast<size_t>(o)] = n;
        };
        struct Left {
            int candidate;
            int units;
        };
        std::vector<Left> left;
        for (const auto& [c, units] : sure) {
            const Candidate& cand = candidates_[static_cast<size_t>(c)];
            const Class& a = old_classes_[static_cast<size_t>(cand.o)];
            const Class& b = new_classes_[static_cast<size_t>(cand.n)];
            if (a.members.size() == 1 && b.members.size() == 1)
                pair(a.first, b.first);
            else
                left.push_back({c, units});
        }
        const auto kept_beside = [&](int o, int n) {
            int kept = 0;
            for (const int step : {-1, 1}) {
                const int x = o + step;
                const int y = n + step;
                kept += x >= 0 && x < static_cast<int>(old_.size()) && y >= 0 && y < static_cast<int>(new_.size()) &&
                        old_to_new[static_cast<size_t>(x)] == y;
            }
            return kept;
        };
        const auto free_members = [&](const Class& c, bool old_side) {
            std::vector<int> out;
            for (const int r : c.members) {
                if ((old_side ? old_to_new : new_to_old_)[static_cast<size_t>(r)] < 0)
                    out.push_back(r);
            }
            return out;
        };
        while (!left.empty()) {
            bool paired = false;
            for (int kept = 2; kept >= 1 && !paired; --kept) {
                for (Left& l : left) {
                    const Candidate& cand = candidates_[static_cast<size_t>(l.candidate)];
                    const std::vector<int> olds = free_members(old_classes_[static_cast<size_t>(cand.o)], true);
                    const std::vector<int> news = free_members(new_classes_[static_cast<size_t>(cand.n)], false);
                    if (olds.size() * news.size() > MEMBER_PAIRS_WEIGHED)
                        continue;
                    for (const int n : news) {
                        for (const int o : olds) {
                            if (l.units > 0 && new_to_old_[static_cast<size_t>(n)] < 0 &&
                                old_to_new[static_cast<size_t>(o)] < 0 && kept_beside(o, n) >= kept) {
                                pair(o, n);
                                --l.units;
                                paired = true;
                            }
                        }
                    }
                }
            }
            if (!paired) {
                // Nothing beside them tells: the largest class pair left, in order.
                const auto largest = std::max_element(left.begin(), left.end(),
                                                      [](const Left& x, const Left& y) { return x.units < y.units; });
                const Candidate& cand = candidates_[static_cast<size_t>(largest->candidate)];
                const std::vector<int> olds = free_members(old_classes_[static_cast<size_t>(cand.o)], true);
                const std::vector<int> news = free_members(new_classes_[static_cast<size_t>(cand.n)], false);
                for (size_t k = 0; k < olds.size() && k < news.size() && largest->units > 0; ++k) {
                    pair(olds[k], news[k]);
                    --largest->units;
                }
                largest->units = 0;
            }
            left.erase(std::remove_if(left.begin(), left.end(), [](const Left& l) { return l.units <= 0; }),
                       left.end());
        }
    }

    std::vector<Profile> old_;
    std::vector<Profile> new_;
    std::vector<Class> old_classes_;
    std::vector<Class> new_classes_;
    std::vector<int> old_class_;  // by record
    std::vector<int> new_class_;
    // Every text said, once; reserved for all the records say, as they point into it.
    std::vector<TextTokens> texts_;
    std::unordered_map<std::uint64_t, int> text_index_;  // (field, hash) -> the last text of texts_ with them
    std::vector<int> seen_;                              // by token place, while a text is read
    std::vector<int> old_holders_;                       // by token place: classes of each list holding it
    std::vector<int> new_holders_;
    double telling_ = 0.0;           // the rarity of a token one class of each list holds
    double records_ = 0.0;           // classes of both lists
    std::vector<double> diversity_;  // by field: its distinct texts for each class filling it
    int people_field_ = -1;          // the field naming a shot's people
    std::vector<int> filled_old_;    // by field: the classes of each list filling it
    std::vector<int> filled_new_;
    std::vector<Candidate> candidates_;
    std::vector<std::vector<int>> by_old_;  // candidates of each old class
    std::vector<std::vector<int>> by_new_;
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
        add_field(id, "img_prompt", shown[0], PROMPT_WEIGHT);
        add_field(id, "video_prompt", shown[1], 1.0);
        add_field(id, "dialogue", dialogue_text(json_find(record, "ve_speech_list")), 0.75);
        add_field(id, "speech", text_of(record, "speech"), 0.5);
        add_field(id, "scene_name", shown[2], 0.25);
        QStringList roles;
        for (const char* key : {"img_role_list", "video_role_list"})
            roles << texts_of(json_find(record, key));
        add_field(id, SHOT_PEOPLE, trim_unicode(roles.join(QLatin1Char('\n'))), 0.25);
        // Where and when it is set tells shots of one action apart a little.
        for (const char* key :
             {"in_out", "Period_style", "season", "weather", "time_period", "shot_type", "camera_moves"})
            add_field(id, key, text_of(record, key), 0.25);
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
