#include "workspace/record_pairing.h"

#include "data/reference_tracker.h"
#include "workspace/documents.h"
#include "workspace/resource_indexes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

// --- what the constants stand for ----------------------------------------------------------------

// Below this likeness two records are two records: a rewording stays well
// above it, two shots of one scene that share only its common words below.
// A short list's rarity says little (a place or a light every shot of it
// shares looks rare), so more must agree there.
constexpr double FLOOR = 0.4;
constexpr double SHORT_FLOOR = 0.5;
// Below the floor a pair stands only where each record is the other's
// closest by far (a prompt polished past half its words, its people and
// places kept): at least this alike, in a list of at least WITNESSES
// classes (so that "by far" has records to be far from), its records
// showing the same people and values, saying the same passage or name, not
// saying much the other does not say at all (ONE_SIDED_LEAST of what tells),
// and at least TYPICAL_SHARE as alike as the assignment's middle pair: a
// pair far less alike than the rest of its list was more than reworded.
constexpr double LOWEST = 0.15;
constexpr size_t WITNESSES = 5;
constexpr double ONE_SIDED_LEAST = 0.5;
constexpr double TYPICAL_SHARE = 0.3;
// A pair that shows apart (another framing, angle or people) is sure only
// at least this share as alike as the middle pair: changed in what it shows
// and far more reworded than the rest of its list, it is another record.
constexpr double APART_TYPICAL = 0.5;
// Every other record at least this share as alike to either record of a
// pair must be told apart from it by what tells the two apart; a record
// that keeps the framing or people the pair changes, however little alike
// (down to LOWEST): of a shot kept and another framing of it put beside it,
// the kept one may have been reworded far more.
constexpr double RIVAL_SHARE = 0.5;
// A rival the assignment pairs with a record it is this much more alike to
// (and at least as alike as the pair) is another's, no rival: a shot kept
// as it was is not about as likely to continue another.
constexpr double ANOTHERS = 0.25;
// What tells two records apart speaks for one of them when a record says
// at least LEANING of what only that one says, and LEANING_FACTOR times
// what only the other says; a value of a closed set that differs tells as
// much as a whole field of VALUE_TELLS weight, the people of two records
// NAMES_TELL, shared out among them.
constexpr double LEANING = 0.15;
constexpr double LEANING_FACTOR = 2.0;
constexpr double VALUE_TELLS = 3.0;
constexpr double NAMES_TELL = 1.0;
// A field that says two records apart (less alike than APART) speaks
// against them twice as much as it would speak for them, and so does a
// field one record fills and the other does not (but a passage given to a
// shot that had none, and a shot's lines, which a cut takes out of no
// picture): a shot's other action, a character's description gone.
constexpr double APART = 0.2;
constexpr double APART_AGAINST = 2.0;
constexpr double ONE_SIDED = 2.0;
// A record whose passage or name is less alike than RENAMED_LIKE is the
// same record only where the rest of what it says is RENAMED_REST alike.
constexpr double RENAMED_LIKE = 0.5;
constexpr double RENAMED_REST = 0.8;
// A neighbour that stays a neighbour: a little evidence, never enough to
// outweigh what the records say.
constexpr double NEIGHBOUR = 0.015;
// Fields that tell little weigh in as if they told this much: a shot alike
// only in its scene's name, or in words every shot says, is not alike.
constexpr double LEAST_TOLD = 0.3;
// Records alike in everything paired by their neighbours while their class
// pairs are this few; past that, in their order.
constexpr size_t MEMBER_PAIRS_WEIGHED = 4096;
// A record's search reads its rarest code-point pairs, at least
// SEARCH_TOKENS of them and until SEARCH_SHARE of their weight; of the
// records of the other list holding them, the SEARCH_CLOSEST closest by
// what was read (and any as close) are weighed in full, told apart by all
// their tokens where many are as close. Those within WIDE of the closest,
// or at least its share BY_FAR_WIDE, are its candidates.
constexpr size_t SEARCH_TOKENS = 4;
constexpr double SEARCH_SHARE = 0.2;
constexpr size_t SEARCH_CLOSEST = 3;
constexpr double WIDE = 0.25;
constexpr double BY_FAR_WIDE = 1.0 / 2.0;
// A rename is read where the records naming the old name and those naming
// the new one say this much alike besides (code-point pairs shared of all),
// and are about as many (at most this many times as many on one side).
constexpr double RENAME_CONTEXT = 0.5;
constexpr double RENAME_COUNTS = 2.0;
constexpr size_t RENAMES_WEIGHED = 256;

// Weights of what a record says: a shot's passage says who it is, its
// prompts what it shows, its scene and characters what many shots share.
constexpr double PASSAGE_WEIGHT = 3.0;
constexpr double NAME_WEIGHT = 2.0;
constexpr double PROMPT_WEIGHT = 1.5;
// How much an equal value of a closed set, the same people, or the same
// whole of what a set-up shows weigh among its fields (as each is rare),
// and how much of a pair's likeness a different shot size, camera angle or
// reverse shot takes away, and people who share no one.
constexpr double VALUE_WEIGHT = 0.5;
constexpr double SHOWN_WEIGHT = 1.5;
constexpr double SHOT_SIZE_AGAINST = 0.4;
constexpr double ANGLE_AGAINST = 0.2;
constexpr double REVERSE_AGAINST = 0.25;
constexpr double PEOPLE_AGAINST = 0.6;
// The field of the people a shot shows, named apart from any key a record
// of another kind may have.
const QString SHOT_PEOPLE = QStringLiteral("shot people");

// --- what a record says --------------------------------------------------------------------------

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

bool translated_key(const std::string& key)
{
    return key.rfind("en_", 0) == 0 || (key.size() > 3 && key.compare(key.size() - 3, 3, "_en") == 0);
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
            if (!translated_key(it.key()) && !written_by_tools(it.key()))
                collect_texts(it.value(), out);
        }
    }
    return out.join(QLatin1Char('\n'));
}

// The people a shot shows: the names of its role lists. (Who speaks a line
// may be off screen, and a line dropped takes no one out of the picture.)
QString people_of(const Json& shot)
{
    QStringList names;
    for (const char* key : {"img_role_list", "video_role_list"}) {
        for (const Json& role : json_array(shot, key)) {
            const Json* name = role.is_object() ? json_find(role, "role_name") : &role;
            if (role.is_object() && !name)
                name = json_find(role, "name");
            if (name && name->is_string()) {
                const QString clean = _clean_name(qs(name->get<std::string>()));
                if (!clean.isEmpty() && !names.contains(clean))
                    names << clean;
            }
        }
    }
    names.sort();
    return names.join(QLatin1Char('\n'));
}

// The words of a closed set, read as one value each: longest first, so 大特写
// is never read as 特写.
struct ClosedSet {
    QString name;
    double against;
    std::vector<QString> words;
};

const std::vector<ClosedSet>& closed_sets()
{
    static const std::vector<ClosedSet> sets = [] {
        const auto words = [](const char* spaced) {
            std::vector<QString> out;
            for (const QString& w : QString::fromUtf8(spaced).split(QLatin1Char(' ')))
                out.push_back(w);
            std::stable_sort(out.begin(), out.end(),
                             [](const QString& a, const QString& b) { return a.size() > b.size(); });
            return out;
        };
        return std::vector<ClosedSet>{
            {QStringLiteral("shot size"), SHOT_SIZE_AGAINST,
             words("极远景 大远景 远景 大全景 全景 小全景 中全景 中景 中近景 近景 大特写 特写")},
            {QStringLiteral("camera angle"), ANGLE_AGAINST, words("俯拍 仰拍 平拍 平视 侧拍 过肩 鸟瞰 顶拍 俯视 仰视")},
            {QStringLiteral("reverse shot"), REVERSE_AGAINST, words("反打")},
        };
    }();
    return sets;
}

// The values of each closed set a record says, gathered over its fields,
// and each field they were read from as written.
struct ClosedValues {
    std::vector<QStringList> by_set;
    QString order;
};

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

// `text` without the words of the closed sets, which go to `values`.
QString read_closed(const QString& text, ClosedValues& values)
{
    const std::vector<ClosedSet>& sets = closed_sets();
    values.by_set.resize(sets.size());
    // The code points a word of the sets starts with: most of a text is none.
    static const std::vector<bool> starts = [&sets] {
        std::vector<bool> out(0x10000, false);
        for (const ClosedSet& set : sets) {
            for (const QString& word : set.words)
                out[word.at(0).unicode()] = true;
        }
        return out;
    }();
    bool any = false;
    for (const QChar c : text)
        any = any || starts[c.unicode()];
    // Where the words stand: the text as written, for a text saying one.
    const auto said_in_order = [&values, &text](bool read_any) {
        if (read_any)
            values.order += without_punctuation(text);
        values.order += QLatin1Char('\n');
    };
    if (!any) {
        said_in_order(false);
        return text;
    }
    bool read_any = false;
    QString rest;
    rest.reserve(text.size());
    for (int i = 0; i < text.size();) {
        bool found = false;
        if (!starts[text.at(i).unicode()]) {
            rest.append(text.at(i++));
            continue;
        }
        for (size_t s = 0; s < sets.size() && !found; ++s) {
            for (const QString& word : sets[s].words) {
                if (QStringView(text).mid(i).startsWith(word)) {
                    read_any = true;
                    if (!values.by_set[s].contains(word))
                        values.by_set[s] << word;
                    i += word.size();
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            rest.append(text.at(i++));
    }
    said_in_order(read_any);
    return rest;
}

void add_field(RecordIdentity& id, const QString& name, const QString& text, double weight,
               RecordIdentity::Field::Form form = RecordIdentity::Field::Form::Text, double against = 0.0)
{
    id.fields.push_back({name, text, weight, against, form, false});
}

void add_field(RecordIdentity& id, const char* name, const QString& text, double weight)
{
    add_field(id, QString::fromLatin1(name), text, weight);
}

void add_closed_values(RecordIdentity& id, ClosedValues& values)
{
    const std::vector<ClosedSet>& sets = closed_sets();
    values.by_set.resize(sets.size());
    for (size_t s = 0; s < sets.size(); ++s) {
        values.by_set[s].sort();
        add_field(id, sets[s].name, values.by_set[s].join(QLatin1Char('|')), VALUE_WEIGHT,
                  RecordIdentity::Field::Form::Value, sets[s].against);
    }
    id.word_order = values.order;
}

// Every member of a record but those named and those tools write, each a
// field; a prompt, which says what the record shows, weighs as a shot's does.
// With `values`, the words of closed sets are read out of each.
void add_other_fields(RecordIdentity& id, const Json& record, std::initializer_list<const char*> skipped,
                      ClosedValues* values = nullptr)
{
    if (!record.is_object())
        return;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const std::string& key = it.key();
        if (written_by_tools(key) ||
            std::any_of(skipped.begin(), skipped.end(), [&key](const char* s) { return key == s; }))
            continue;
        const bool prompt = key.size() >= 6 && key.compare(key.size() - 6, 6, "prompt") == 0;
        const QString text = texts_of(&it.value());
        add_field(id, qs(key), values ? read_closed(text, *values) : text, prompt ? PROMPT_WEIGHT : 1.0);
    }
}

// What a shot says, read in one pass over its members (a long storyboard
// holds thousands).
RecordIdentity shot_identity(const Json& shot)
{
    enum Slot { PASSAGE, IMG, VIDEO, LINES, SPEECH, SCENE, IN_OUT, PERIOD, SEASON, WEATHER, TIME, SIZE, MOVES, SLOTS };
    static const std::unordered_map<std::string, int> keys = {
        {"org_story_part", PASSAGE}, {"img_prompt", IMG},   {"video_prompt", VIDEO}, {"ve_speech_list", LINES},
        {"speech", SPEECH},          {"scene_name", SCENE}, {"in_out", IN_OUT},      {"Period_style", PERIOD},
        {"season", SEASON},          {"weather", WEATHER},  {"time_period", TIME},   {"shot_type", SIZE},
        {"camera_moves", MOVES}};
    static const QString names[SLOTS] = {QString(),
                                         QStringLiteral("img_prompt"),
                                         QStringLiteral("video_prompt"),
                                         QStringLiteral("dialogue"),
                                         QStringLiteral("speech"),
                                         QStringLiteral("scene_name"),
                                         QStringLiteral("in_out"),
                                         QStringLiteral("Period_style"),
                                         QStringLiteral("season"),
                                         QStringLiteral("weather"),
                                         QStringLiteral("time_period"),
                                         QStringLiteral("shot_type"),
                                         QStringLiteral("camera_moves")};
    std::array<const Json*, SLOTS> at{};
    for (auto it = shot.begin(); it != shot.end(); ++it) {
        const auto slot = keys.find(it.key());
        if (slot != keys.end())
            at[static_cast<size_t>(slot->second)] = &it.value();
    }
    const auto text = [&at](int slot) {
        const Json* value = at[static_cast<size_t>(slot)];
        if (!value || value->is_null())
            return QString();
        return trim_unicode(value->is_string() ? qs(value->get<std::string>()) : value_text(*value));
    };
    RecordIdentity id;
    if (at[PASSAGE] && json_truthy(*at[PASSAGE]))
        id.who = _clean_name(value_str(*at[PASSAGE]));
    id.who_weight = PASSAGE_WEIGHT;
    id.fields.reserve(SLOTS + 4);
    ClosedValues values;
    // A field its shot holds, if empty; none for a key it has not.
    const auto add = [&id, &at](int slot, QString said, double weight, double against = 0.0) {
        if (at[static_cast<size_t>(slot)])
            id.fields.push_back(
                {names[slot], std::move(said), weight, against, RecordIdentity::Field::Form::Text, false});
    };
    add(IMG, read_closed(text(IMG), values), PROMPT_WEIGHT);
    add(VIDEO, read_closed(text(VIDEO), values), 1.0);
    // A line cut takes nothing out of the picture: said by one shot and not
    // the other, the lines speak against them only as much as they would
    // speak for them.
    add(LINES, dialogue_text(at[LINES]), 0.75, 1.0);
    add(SPEECH, text(SPEECH), 0.5, 1.0);
    add(SCENE, text(SCENE), 0.25);
    // Where and when it is set tells shots of one action apart a little.
    for (const int slot : {IN_OUT, PERIOD, SEASON, WEATHER, TIME})
        add(slot, text(slot), 0.25);
    for (const int slot : {SIZE, MOVES})
        add(slot, read_closed(text(slot), values), 0.25);
    add_closed_values(id, values);
    add_field(id, SHOT_PEOPLE, people_of(shot), VALUE_WEIGHT, RecordIdentity::Field::Form::Names, PEOPLE_AGAINST);
    return id;
}

// --- renames -------------------------------------------------------------------------------------

// The names a storyboard's old records say and no new one does, each read
// as the name the new records say in its place: where as many records name
// each, and say alike besides. Returns (new name, old name).
std::vector<std::pair<QString, QString>> renamed_people(const std::vector<RecordIdentity>& olds,
                                                        const std::vector<RecordIdentity>& news)
{
    using Holders = std::map<QString, std::vector<int>>;
    const auto names_of = [](const std::vector<RecordIdentity>& ids) {
        Holders out;
        for (size_t r = 0; r < ids.size(); ++r) {
            for (const RecordIdentity::Field& f : ids[r].fields) {
                if (f.form != RecordIdentity::Field::Form::Names)
                    continue;
                for (const QString& name : f.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    out[name].push_back(static_cast<int>(r));
            }
        }
        return out;
    };
    const Holders old_names = names_of(olds);
    const Holders new_names = names_of(news);
    std::vector<const Holders::value_type*> gone;
    std::vector<const Holders::value_type*> come;
    for (const auto& entry : old_names) {
        if (!new_names.count(entry.first))
            gone.push_back(&entry);
    }
    for (const auto& entry : new_names) {
        if (!old_names.count(entry.first))
            come.push_back(&entry);
    }
    if (gone.empty() || come.empty() || gone.size() * come.size() > RENAMES_WEIGHED)
        return {};
    // What the records naming a name say besides it: their code-point pairs.
    const auto context = [](const std::vector<RecordIdentity>& ids, const std::vector<int>& records,
                            const QString& name) {
        std::unordered_set<std::uint64_t> pairs;
        const auto add = [&](QString text) {
            text = without_punctuation(text.remove(name));
            for (int i = 1; i < text.size(); ++i)
                pairs.insert(static_cast<std::uint64_t>(text.at(i - 1).unicode()) << 16 | text.at(i).unicode());
        };
        for (const int r : records) {
            const RecordIdentity& id = ids[static_cast<size_t>(r)];
            add(id.who);
            for (const RecordIdentity::Field& f : id.fields) {
                if (f.form == RecordIdentity::Field::Form::Text)
                    add(f.text);
            }
        }
        return pairs;
    };
    struct Guess {
        double alike;
        const QString* was;
        const QString* is;
    };
    std::vector<Guess> guesses;
    for (const auto* was : gone) {
        const auto before = context(olds, was->second, was->first);
        for (const auto* is : come) {
            const double a = static_cast<double>(was->second.size());
            const double b = static_cast<double>(is->second.size());
            if (std::max(a, b) > RENAME_COUNTS * std::min(a, b))
                continue;
            const auto after = context(news, is->second, is->first);
            size_t shared = 0;
            for (const std::uint64_t p : after)
                shared += before.count(p);
            const size_t all = before.size() + after.size() - shared;
            if (all > 0 && static_cast<double>(shared) >= RENAME_CONTEXT * static_cast<double>(all))
                guesses.push_back({static_cast<double>(shared) / static_cast<double>(all), &was->first, &is->first});
        }
    }
    // Each name read as one other at most, the likeliest first; two renames
    // as likely for one name are not told apart, so neither is read.
    std::sort(guesses.begin(), guesses.end(), [](const Guess& x, const Guess& y) { return x.alike > y.alike; });
    std::vector<std::pair<QString, QString>> out;
    std::set<QString> taken;
    for (size_t g = 0; g < guesses.size(); ++g) {
        const Guess& guess = guesses[g];
        if (taken.count(*guess.was) || taken.count(*guess.is))
            continue;
        const bool tied =
            std::any_of(guesses.begin() + static_cast<std::ptrdiff_t>(g) + 1, guesses.end(), [&](const Guess& other) {
                return other.alike >= guess.alike - 1e-9 && (other.was == guess.was || other.is == guess.is);
            });
        taken.insert(*guess.was);
        taken.insert(*guess.is);
        if (!tied)
            out.emplace_back(*guess.is, *guess.was);
    }
    return out;
}

// The new records read with each renamed name as the one it replaced.
void read_renames(std::vector<RecordIdentity>& news, const std::vector<std::pair<QString, QString>>& renames)
{
    if (renames.empty())
        return;
    const auto rename = [&renames](QString& text) {
        for (const auto& [is, was] : renames)
            text.replace(is, was);
    };
    for (RecordIdentity& id : news) {
        rename(id.who);
        for (RecordIdentity::Field& f : id.fields) {
            if (f.form == RecordIdentity::Field::Form::Value)
                continue;
            rename(f.text);
            if (f.form == RecordIdentity::Field::Form::Names) {
                QStringList names = f.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                names.removeDuplicates();
                names.sort();
                f.text = names.join(QLatin1Char('\n'));
            }
        }
    }
}

// --- tokens --------------------------------------------------------------------------------------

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
    bool single = false;  // a lone code point, which many texts share
};

// The tokens of one text of one field, shared by every record saying it.
struct TextTokens {
    QString text;
    std::vector<TokenCount> tokens;  // by place
    double mass = 0.0;               // the rarity of all its tokens
    double telling = 0.0;            // how much it tells of which record says it, 0 to 1
    double telling_equal = 0.0;      // how much it tells when both records say it
    int field = 0;
    int length = 0;    // how many tokens it has
    int said_old = 0;  // classes of each list saying it in its field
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
    std::vector<FieldTokens> fields;          // text fields, by field
    std::vector<std::pair<int, int>> values;  // (field, value) of the closed sets it says, by field
    std::vector<std::pair<int, int>> names;   // (field, name) of the people it names, in order
    std::uint64_t signature = 0;              // a hash of all it says, to find records alike in everything
    uint word_order = 0;                      // a hash of its RecordIdentity::word_order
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

// How alike two records are, and what of it says them apart.
struct Likeness {
    double all = 0.0;
    double one_sided = 0.0;    // the share of what tells that one says and the other not at all
    bool shown_apart = false;  // a value, or someone, that one shows and the other not
    bool who_differs = false;  // passages or names both say, far from the same
    double rest = 0.0;         // the likeness of all but the passage or name
};

// A pairing of an old class and a new class weighed in full.
struct Candidate {
    int o = -1;
    int n = -1;
    bool alike = false;  // alike in everything
    Likeness likeness;
    int units = 0;  // members the assignment pairs so
};

// --- the assignment ------------------------------------------------------------------------------

// The pairing of rows and columns of greatest total weight, a row holding
// `supply` units and a column taking `capacity` (records alike in
// everything are one row or column), each unit free to stay unpaired: a
// minimum-cost flow over the candidate edges (a unit costs `top` less its
// edge's weight, a unit alone costs `top`), grown a unit at a time along the
// cheapest way, each a Dijkstra over costs the node potentials keep
// non-negative.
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
          used_(static_cast<size_t>(cols_), 0), potential_(static_cast<size_t>(sink_) + 1, 0.0),
          dist_(static_cast<size_t>(sink_) + 1, INFINITY), parent_(static_cast<size_t>(sink_) + 1, -1),
          parent_edge_(static_cast<size_t>(sink_) + 1, -1)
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
    }

    const std::vector<Edge>& edges() const { return edges_; }
    int flow(int edge) const { return flow_[static_cast<size_t>(edge)]; }

private:
    using Queue = std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>, std::greater<>>;

    bool is_row(int node) const { return node < rows_; }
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
    // a row it holds, or, with room, leads to the sink.
    void expand(Queue& queue, int node, double d)
    {
        if (is_row(node)) {
            relax(queue, sink_, d + reduced(top_, node, sink_), node, -1);
            for (const int e : row_edges_[static_cast<size_t>(node)]) {
                const int col = rows_ + edges_[static_cast<size_t>(e)].col;
                if (flow_[static_cast<size_t>(e)] < supply_[static_cast<size_t>(node)])
                    relax(queue, col, d + reduced(cost(e), node, col), node, e);
            }
            return;
        }
        const int c = node - rows_;
        for (const int e : col_edges_[static_cast<size_t>(c)]) {
            if (flow_[static_cast<size_t>(e)] > 0) {
                const int row = edges_[static_cast<size_t>(e)].row;
                relax(queue, row, d + reduced(-cost(e), node, row), node, e);
            }
        }
        if (used_[static_cast<size_t>(c)] < capacity_[static_cast<size_t>(c)])
            relax(queue, sink_, d + reduced(0.0, node, sink_), node, -1);
    }

    // A unit of the row paired (or left alone) along the cheapest way to the sink.
    void add_unit(int r)
    {
        Queue queue;
        taken_.clear();
        relax(queue, r, 0.0, -1, -1);
        double to_sink = INFINITY;
        while (!queue.empty()) {
            const auto [d, node] = queue.top();
            queue.pop();
            if (d > dist_[static_cast<size_t>(node)])
                continue;
            if (node == sink_) {
                to_sink = d;
                break;
            }
            taken_.emplace_back(node, d);
            expand(queue, node, d);
        }
        std::vector<std::pair<int, int>> path;  // (node, edge into it), from the sink back
        for (int at = sink_; at >= 0; at = parent_[static_cast<size_t>(at)])
            path.emplace_back(at, parent_edge_[static_cast<size_t>(at)]);
        for (const int node : touched_)
            dist_[static_cast<size_t>(node)] = INFINITY;
        touched_.clear();
        // Each node taken moves by how much nearer than the sink it was, so
        // every reduced cost stays non-negative.
        for (const auto& [node, d] : taken_)
            potential_[static_cast<size_t>(node)] += d - to_sink;
        std::reverse(path.begin(), path.end());
        for (size_t k = 1; k < path.size(); ++k) {
            const int from = path[k - 1].first;
            const auto [to, edge] = path[k];
            if (to == sink_) {
                if (!is_row(from))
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
    std::vector<int> used_;  // units each column takes
    std::vector<double> potential_;
    std::vector<double> dist_;
    std::vector<int> parent_;
    std::vector<int> parent_edge_;
    std::vector<int> touched_;
    std::vector<std::pair<int, double>> taken_;
};

// --- the pairing ---------------------------------------------------------------------------------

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
        for (const std::vector<RecordIdentity>* ids : {&olds, &news}) {
            if (!ids->empty())
                who_is_name_ = ids->front().who_is_name;
        }
        read_renames(news, renamed_people(olds, news));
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
    // its place in `table`.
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
        made.field = field;
        made.tokens.reserve(static_cast<size_t>(text.size()));
        made.place = static_cast<int>(texts_.size()) - 1;
        if (!fresh) {
            made.next = first->second;
            first->second = static_cast<int>(texts_.size()) - 1;
        }
        const auto tagged = static_cast<std::uint64_t>(field);
        const auto see = [&](Token t) {
            const int place = table.place(t);
            if (place >= static_cast<int>(seen_.size()))
                seen_.resize(static_cast<size_t>(place) + 1, 0);
            if (seen_[static_cast<size_t>(place)]++ == 0)
                made.tokens.push_back({place, 0, 0.0, (t & LONE) == LONE});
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
            // Each code point too, but of a passage or name: a synonym
            // often keeps one (倚窗远望, 靠着窗户眺望).
            if (field != 0)
                see(token(tagged, point, LONE));
            last = point;
        }
        if (points == 1 && field == 0)
            see(token(tagged, last, LONE));
        for (TokenCount& t : made.tokens) {
            t.count = seen_[static_cast<size_t>(t.id)];
            seen_[static_cast<size_t>(t.id)] = 0;
        }
        std::sort(made.tokens.begin(), made.tokens.end(),
                  [](const TokenCount& x, const TokenCount& y) { return x.id < y.id; });
        return made;
    }

    // Each record's texts, values and names; the classes of each list; and,
    // by class, how many of each list say each text and hold each token,
    // and how rare each token is.
    void profile(const std::vector<RecordIdentity>& olds, const std::vector<RecordIdentity>& news)
    {
        std::unordered_map<QString, int> field_ids;
        // (field, value or name) -> id
        struct FieldText {
            int field;
            QString text;
            bool operator==(const FieldText& other) const { return field == other.field && text == other.text; }
        };
        struct FieldTextHash {
            size_t operator()(const FieldText& k) const { return qHash(k.text) * 31u + static_cast<size_t>(k.field); }
        };
        std::unordered_map<FieldText, int, FieldTextHash> value_ids;
        TokenTable table;
        size_t texts = 0;
        for (const std::vector<RecordIdentity>* side : {&olds, &news}) {
            for (const RecordIdentity& id : *side)
                texts += 1 + id.fields.size();
        }
        texts_.reserve(texts);
        text_index_.reserve(texts);
        const auto field_id = [&](const QString& name, double weight, double against, bool names) {
            const auto [it, fresh] = field_ids.emplace(name, static_cast<int>(field_ids.size()) + 1);
            if (fresh) {
                weight_.resize(static_cast<size_t>(it->second) + 1, 0.0);
                against_.resize(weight_.size(), 0.0);
                names_field_.resize(weight_.size(), false);
                one_sided_.resize(weight_.size(), ONE_SIDED);
                weight_[static_cast<size_t>(it->second)] = weight;
                against_[static_cast<size_t>(it->second)] = against;
                if (!names && against > 0.0)
                    one_sided_[static_cast<size_t>(it->second)] = against;
                names_field_[static_cast<size_t>(it->second)] = names;
            }
            return it->second;
        };
        const auto value_id = [&](int field, const QString& value) {
            return value_ids.emplace(FieldText{field, value}, static_cast<int>(value_ids.size())).first->second;
        };
        const auto build = [&](const RecordIdentity& id, std::vector<bool>& carried) {
            Profile p;
            p.fields.reserve(1 + id.fields.size());
            std::uint64_t said = qHash(id.who);
            const auto mix = [&said](int field, uint hash) {
                said = (said * 1000003u) ^ (static_cast<std::uint64_t>(field) << 32 | hash);
            };
            // An empty field is said as an absent one: alike records stay alike.
            const auto add = [&](int field, double weight, const QString& as_said) {
                const QString text = without_punctuation(as_said);
                if (text.isEmpty())
                    return;
                const uint hash = qHash(text);
                mix(field, hash);
                p.fields.push_back({field, weight, &said_text(field, text, hash, table)});
            };
            if (weight_.empty()) {
                weight_.push_back(id.who_weight);
                against_.push_back(0.0);
                names_field_.push_back(false);
                one_sided_.push_back(ONE_SIDED);
            }
            add(0, id.who_weight, id.who);
            QStringList shown;
            bool composite = false;
            for (const RecordIdentity::Field& field : id.fields) {
                composite = composite || field.shown;
                const int f =
                    field_id(field.name, field.weight, field.against, field.form == RecordIdentity::Field::Form::Names);
                if (static_cast<size_t>(f) >= carried.size())
                    carried.resize(static_cast<size_t>(f) + 1, false);
                carried[static_cast<size_t>(f)] = true;
                if (field.shown || field.form != RecordIdentity::Field::Form::Text)
                    shown << field.text;
                switch (field.form) {
                case RecordIdentity::Field::Form::Text:
                    add(f, field.weight, field.text);
                    break;
                case RecordIdentity::Field::Form::Names:
                    for (const QString& name : field.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                        p.names.emplace_back(f, value_id(f, name));
                    [[fallthrough]];
                case RecordIdentity::Field::Form::Value:
                    if (!field.text.isEmpty()) {
                        mix(f, qHash(field.text));
                        p.values.emplace_back(f, value_id(f, field.text));
                    }
                    break;
                }
            }
            // What the record shows as a whole: its values, its people and
            // the texts that join them, compared as one value.
            if (composite) {
                const int f = field_id(QStringLiteral("what it shows"), SHOWN_WEIGHT, 0.0, false);
                p.values.emplace_back(f, value_id(f, shown.join(QLatin1Char('\n'))));
            }
            std::sort(p.fields.begin(), p.fields.end(),
                      [](const FieldTokens& a, const FieldTokens& b) { return a.field < b.field; });
            std::sort(p.values.begin(), p.values.end());
            std::sort(p.names.begin(), p.names.end());
            p.names.erase(std::unique(p.names.begin(), p.names.end()), p.names.end());
            p.signature = said;
            p.word_order = qHash(id.word_order);
            return p;
        };
        old_.reserve(olds.size());
        for (const RecordIdentity& id : olds)
            old_.push_back(build(id, carried_old_));
        new_.reserve(news.size());
        for (const RecordIdentity& id : news)
            new_.push_back(build(id, carried_new_));
        carried_old_.resize(weight_.size(), false);
        carried_new_.resize(weight_.size(), false);
        old_classes_ = classes_of(old_, old_class_);
        new_classes_ = classes_of(new_, new_class_);
        const auto names_any = [](const std::vector<Profile>& side) {
            return std::any_of(side.begin(), side.end(), [](const Profile& p) { return !p.names.empty(); });
        };
        names_in_old_ = names_any(old_);
        names_in_new_ = names_any(new_);
        // How many classes of each list say each value.
        std::vector<int> value_field(value_ids.size());
        for (const auto& [key, id] : value_ids)
            value_field[static_cast<size_t>(id)] = key.field;
        value_said_old_.assign(value_ids.size(), 0);
        value_said_new_.assign(value_ids.size(), 0);
        for (const auto& [side, classes] : {std::pair{&old_, &old_classes_}, std::pair{&new_, &new_classes_}}) {
            std::vector<int>& said = side == &old_ ? value_said_old_ : value_said_new_;
            for (const Class& c : *classes) {
                for (const auto& [field, value] : (*side)[static_cast<size_t>(c.first)].values)
                    ++said[static_cast<size_t>(value)];
            }
        }
        for (const auto& [side, valued] : {std::pair{&old_, &valued_old_}, std::pair{&new_, &valued_new_}}) {
            valued->assign(weight_.size(), false);
            for (const Profile& p : *side) {
                for (const auto& [field, value] : p.values)
                    (*valued)[static_cast<size_t>(field)] = true;
            }
        }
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
        // How many distinct texts each field has for the classes of a list
        // filling it, on the two lists' average.
        const size_t fields = weight_.size();
        diversity_.assign(fields, 0.0);
        for (const auto& [side, classes] : {std::pair{&old_, &old_classes_}, std::pair{&new_, &new_classes_}}) {
            std::vector<int> filled(fields, 0);
            std::vector<int> distinct(fields, 0);
            std::vector<bool> seen(texts_.size(), false);
            std::vector<bool> seen_values(value_ids.size(), false);
            for (const Class& c : *classes) {
                for (const FieldTokens& f : (*side)[static_cast<size_t>(c.first)].fields) {
                    ++filled[static_cast<size_t>(f.field)];
                    if (!seen[static_cast<size_t>(f.said->place)]) {
                        seen[static_cast<size_t>(f.said->place)] = true;
                        ++distinct[static_cast<size_t>(f.field)];
                    }
                }
                for (const auto& [field, value] : (*side)[static_cast<size_t>(c.first)].values) {
                    ++filled[static_cast<size_t>(field)];
                    if (!seen_values[static_cast<size_t>(value)]) {
                        seen_values[static_cast<size_t>(value)] = true;
                        ++distinct[static_cast<size_t>(field)];
                    }
                }
            }
            for (size_t f = 0; f < fields; ++f)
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
            text.telling =
                text.length == 0 || telling_ <= 0.0 ? 0.0 : std::min(1.0, text.mass / text.length / telling_);
            text.telling_equal = equal_telling(text.said_old, text.said_new, text.field);
        }
        looked_.assign(old_holders_.size(), 0.0F);
        value_told_.resize(value_field.size());
        for (size_t v = 0; v < value_field.size(); ++v) {
            const int field = value_field[v];
            value_told_[v] =
                weight_[static_cast<size_t>(field)] * equal_telling(value_said_old_[v], value_said_new_[v], field);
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
        if (a.signature != b.signature || a.fields.size() != b.fields.size() || a.values != b.values ||
            a.names != b.names)
            return false;
        for (size_t i = 0; i < a.fields.size(); ++i) {
            if (a.fields[i].said != b.fields[i].said)
                return false;
        }
        return true;
    }

    const Profile& old_profile(int old_class) const
    {
        return old_[static_cast<size_t>(old_classes_[static_cast<size_t>(old_class)].first)];
    }
    const Profile& new_profile(int new_class) const
    {
        return new_[static_cast<size_t>(new_classes_[static_cast<size_t>(new_class)].first)];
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
        if (x.field == 0 && who_is_name_ && &a != &b)
            return a.text.contains(b.text) || b.text.contains(a.text) ? field_likeness(a, b) : 0.0;
        return field_likeness(a, b);
    }

    // How much two texts of a field tell of which records say them: an
    // equal text on both sides as much as few records say it (a passage or
    // name that several records of a list share tells nothing of which
    // one; a field whose texts recur, a camera move, tells as little by
    // one of them as its few distinct texts do), any other as much as its
    // tokens are rare.
    static double telling(const FieldTokens& x, const FieldTokens& y)
    {
        return x.said == y.said ? x.said->telling_equal : 0.5 * (x.said->telling + y.said->telling);
    }

    // How much an equal text or value said by so many classes of each list
    // tells: as rare as it is, shared out among those saying it, and for a
    // field (but who the record is) as little as its texts are few.
    double equal_telling(int said_old, int said_new, int field) const
    {
        if (said_old + said_new == 0 || telling_ <= 0.0)
            return 0.0;
        const double whole =
            std::min(1.0, std::log((records_ + 1.0) / (said_old + said_new)) / telling_) / std::max(said_old, said_new);
        return field == 0 ? whole : whole * diversity_[static_cast<size_t>(field)];
    }

    // What the fields of two records say, each by its weight and by how
    // much it tells (a pair of which little tells anything is not alike):
    // for them as they are alike, against them as they differ; less what a
    // value of a closed set that differs, or people not shared, take away.
    Likeness likeness(const Profile& a, const Profile& b) const
    {
        double alike = 0.0;
        double told = 0.0;
        double one_sided = 0.0;
        double alike_rest = 0.0;  // the same of all but the passage or name
        double told_rest = 0.0;
        bool who_differs = false;
        for (size_t i = 0, j = 0; i < a.fields.size() || j < b.fields.size();) {
            const bool in_a = i < a.fields.size() && (j >= b.fields.size() || a.fields[i].field <= b.fields[j].field);
            const bool in_b = j < b.fields.size() && (i >= a.fields.size() || b.fields[j].field <= a.fields[i].field);
            if (!(in_a && in_b)) {
                // What one says and the other not, where the other's list
                // holds such a field at all (a sheet without a column says
                // nothing against its rows) or the other says nothing but
                // its name (a thin character given a full one's name).
                const FieldTokens& only = in_a ? a.fields[i++] : b.fields[j++];
                const Profile& other = in_a ? b : a;
                const bool bare =
                    other.values.empty() && std::all_of(other.fields.begin(), other.fields.end(),
                                                        [](const FieldTokens& f) { return f.field == 0; });
                if (only.field != 0 &&
                    (bare || (in_a ? carried_new_ : carried_old_)[static_cast<size_t>(only.field)])) {
                    const double against =
                        one_sided_[static_cast<size_t>(only.field)] * only.weight * only.said->telling;
                    told += against;
                    told_rest += against;
                    one_sided += against;
                }
                continue;
            }
            const FieldTokens& x = a.fields[i++];
            const FieldTokens& y = b.fields[j++];
            const double t = x.weight * telling(x, y);
            const double l = field_likeness(x, y);
            // A passage or name that differs speaks against once; the rest
            // of what a renamed record says must then be its own.
            const double against = l < APART && x.field != 0 ? APART_AGAINST * t : t;
            who_differs = who_differs || (x.field == 0 && l < RENAMED_LIKE);
            told += against;
            alike += t * l;
            if (x.field != 0) {
                told_rest += against;
                alike_rest += t * l;
            }
        }
        // Values, people and what a record shows as a whole: an equal one
        // tells as much as few records say it; one that differs, or that
        // one says and the other not (where the other list says such at
        // all), takes away its share of the likeness: another framing,
        // another angle.
        Likeness out;
        double factor = 1.0;
        for (size_t i = 0, j = 0; i < a.values.size() || j < b.values.size();) {
            const bool in_a = i < a.values.size() && (j >= b.values.size() || a.values[i].first <= b.values[j].first);
            const bool in_b = j < b.values.size() && (i >= a.values.size() || b.values[j].first <= a.values[i].first);
            const int field = in_a ? a.values[i].first : b.values[j].first;
            const auto f = static_cast<size_t>(field);
            if (in_a && in_b && a.values[i].second == b.values[j].second) {
                const double t = value_told_[static_cast<size_t>(a.values[i].second)];
                told += t;
                alike += t;
                told_rest += t;
                alike_rest += t;
            } else if (against_[f] > 0.0 && !names_field_[f] &&
                       (in_a && in_b ? true : (in_a ? valued_new_ : valued_old_)[f])) {
                factor *= 1.0 - against_[f];
                out.shown_apart = true;
            }
            i += in_a;
            j += in_b;
        }
        // People: those named by one and not the other take away as much of
        // the likeness as they are of all those named (a shot showing people
        // and one showing no one, where the other list names people at all,
        // are as far apart as people sharing no one).
        if (a.names.empty() != b.names.empty() && (a.names.empty() ? names_in_old_ : names_in_new_)) {
            const auto& named = a.names.empty() ? b.names : a.names;
            factor *= 1.0 - against_[static_cast<size_t>(named.front().first)];
            out.shown_apart = true;
        } else if (!a.names.empty() && !b.names.empty()) {
            size_t shared = 0;
            for (size_t i = 0, j = 0; i < a.names.size() && j < b.names.size();) {
                if (a.names[i] < b.names[j]) {
                    ++i;
                } else if (b.names[j] < a.names[i]) {
                    ++j;
                } else {
                    ++shared;
                    ++i;
                    ++j;
                }
            }
            const double all = static_cast<double>(a.names.size() + b.names.size() - shared);
            factor *= 1.0 - against_[static_cast<size_t>(a.names.front().first)] * (1.0 - shared / all);
            out.shown_apart = out.shown_apart || shared < all;
        }
        out.who_differs = who_differs;
        out.one_sided = told > 0.0 ? one_sided / told : 0.0;
        out.all = told > 0.0 ? alike / told * std::min(1.0, told / LEAST_TOLD) * factor : 0.0;
        out.rest = told_rest > 0.0 ? alike_rest / told_rest * factor : 0.0;
        return out;
    }

    // --- candidates ---

    // The closest classes of the other list of each class, both ways, found
    // through the tokens they share, rarest first; classes alike in
    // everything across the lists are each other's candidates at once.
    void find_candidates()
    {
        by_old_.resize(old_classes_.size());
        by_new_.resize(new_classes_.size());
        std::unordered_map<std::uint64_t, std::vector<int>> olds;
        for (size_t c = 0; c < old_classes_.size(); ++c)
            olds[old_profile(static_cast<int>(c)).signature].push_back(static_cast<int>(c));
        std::unordered_set<std::uint64_t> known;
        for (size_t c = 0; c < new_classes_.size(); ++c) {
            const Profile& p = new_profile(static_cast<int>(c));
            const auto same = olds.find(p.signature);
            if (same == olds.end())
                continue;
            for (const int o : same->second) {
                if (alike(old_profile(o), p)) {
                    known.insert(static_cast<std::uint64_t>(o) << 32 | static_cast<std::uint32_t>(c));
                    add_candidate(o, static_cast<int>(c), true, Likeness{1.0, 0.0, false, false, 1.0});
                }
            }
        }
        search_side(true, known);
        search_side(false, known);
        weigh_beside(true, known);
        weigh_beside(false, known);
    }

    // Records beside each other stay beside each other in most rewrites:
    // the record beside the closest record of a record's neighbour is
    // weighed too (where a record moved, the search found it).
    void weigh_beside(bool from_new, std::unordered_set<std::uint64_t>& known)
    {
        const std::vector<Profile>& from = from_new ? new_ : old_;
        const std::vector<Profile>& to = from_new ? old_ : new_;
        const std::vector<int>& from_class = from_new ? new_class_ : old_class_;
        const std::vector<int>& to_class = from_new ? old_class_ : new_class_;
        const std::vector<Class>& to_classes = from_new ? old_classes_ : new_classes_;
        const std::vector<std::vector<int>>& by = from_new ? by_new_ : by_old_;
        // The closest class of the other list of each class of this one.
        const auto closest = [&](int c) {
            int best = -1;
            double likeness = LOWEST;
            for (const int k : by[static_cast<size_t>(c)]) {
                const Candidate& cand = candidates_[static_cast<size_t>(k)];
                if (cand.likeness.all >= likeness) {
                    likeness = cand.likeness.all;
                    best = from_new ? cand.o : cand.n;
                }
            }
            return best;
        };
        const int records = static_cast<int>(from.size());
        const int others = static_cast<int>(to.size());
        for (int r = 0; r < records; ++r) {
            const int c = from_class[static_cast<size_t>(r)];
            for (const int step : {-1, 1}) {
                const int beside = r + step;
                if (beside < 0 || beside >= records)
                    continue;
                const int its = closest(from_class[static_cast<size_t>(beside)]);
                if (its < 0 || to_classes[static_cast<size_t>(its)].members.size() > 4)
                    continue;
                for (const int member : to_classes[static_cast<size_t>(its)].members) {
                    const int proposed = member - step;
                    if (proposed < 0 || proposed >= others)
                        continue;
                    const int pc = to_class[static_cast<size_t>(proposed)];
                    const int o = from_new ? pc : c;
                    const int n = from_new ? c : pc;
                    if (!known.insert(static_cast<std::uint64_t>(o) << 32 | static_cast<std::uint32_t>(n)).second)
                        continue;
                    const Likeness l = likeness(old_profile(o), new_profile(n));
                    if (l.all > 0.0)
                        add_candidate(o, n, false, l);
                }
            }
        }
    }

    // How much a token of a text tells of its record, as the text's field
    // weighs it: the tokens of a text share out its weight and telling.
    static double token_weight(const FieldTokens& f, const TokenCount& t)
    {
        return f.said->mass > 0.0 ? f.weight * f.said->telling * t.count * t.rarity / f.said->mass : 0.0;
    }

    // From each class of one list (the new when `from_new`) to the classes
    // of the other: its rarest code-point pairs read (held by the fewest
    // classes of the other list), each adding its weight to the classes
    // holding it; the closest by what was read weighed in full.
    void search_side(bool from_new, std::unordered_set<std::uint64_t>& known)
    {
        const std::vector<Class>& from_classes = from_new ? new_classes_ : old_classes_;
        const std::vector<Class>& to_classes = from_new ? old_classes_ : new_classes_;
        const std::vector<int>& held = from_new ? old_holders_ : new_holders_;
        // The classes of the other list holding each token, all in one
        // array ([first, end) of each token).
        const auto to_profile = [&](int c) -> const Profile& { return from_new ? old_profile(c) : new_profile(c); };
        std::vector<int> first(held.size() + 1, 0);
        for (size_t c = 0; c < to_classes.size(); ++c) {
            for (const FieldTokens& f : to_profile(static_cast<int>(c)).fields) {
                for (const TokenCount& t : f.said->tokens)
                    first[static_cast<size_t>(t.id) + 1] += !t.single;
            }
        }
        for (size_t t = 0; t < held.size(); ++t)
            first[t + 1] += first[t];
        std::vector<int> holders(static_cast<size_t>(first.back()));
        {
            std::vector<int> next(first.begin(), first.end() - 1);
            for (size_t c = 0; c < to_classes.size(); ++c) {
                for (const FieldTokens& f : to_profile(static_cast<int>(c)).fields) {
                    for (const TokenCount& t : f.said->tokens) {
                        if (!t.single)
                            holders[static_cast<size_t>(next[static_cast<size_t>(t.id)]++)] = static_cast<int>(c);
                    }
                }
            }
        }
        std::vector<double> score(to_classes.size(), 0.0);
        std::vector<int> touched;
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
        std::vector<std::pair<Likeness, int>> weighed;
        for (size_t c = 0; c < from_classes.size(); ++c) {
            const Profile& p = from_new ? new_profile(static_cast<int>(c)) : old_profile(static_cast<int>(c));
            // Lone code points, which many texts share, find no record.
            tokens.clear();
            double total = 0.0;
            for (const FieldTokens& f : p.fields) {
                for (const TokenCount& t : f.said->tokens) {
                    const int count = held[static_cast<size_t>(t.id)];
                    const double weight = token_weight(f, t);
                    if (count == 0 || weight <= 0.0 || t.single)
                        continue;
                    total += weight;
                    tokens.push_back({count, t.id, weight});
                }
            }
            std::sort(tokens.begin(), tokens.end());
            double read = 0.0;
            size_t read_tokens = 0;
            for (const Readable& token : tokens) {
                if (read_tokens >= SEARCH_TOKENS && read >= SEARCH_SHARE * total)
                    break;
                ++read_tokens;
                read += token.weight;
                for (int k = first[static_cast<size_t>(token.id)]; k < first[static_cast<size_t>(token.id) + 1]; ++k) {
                    const int other = holders[static_cast<size_t>(k)];
                    double& s = score[static_cast<size_t>(other)];
                    if (s == 0.0)
                        touched.push_back(other);
                    s += token.weight;
                }
            }
            // The score the SEARCH_CLOSEST-th closest reaches; where many
            // more reach it (near-twins of a long list), they are told apart
            // by all their tokens.
            double bar = 0.0;
            if (touched.size() > SEARCH_CLOSEST) {
                bar = nth_score(touched, score);
                const auto reaching = std::count_if(touched.begin(), touched.end(), [&](int other) {
                    return score[static_cast<size_t>(other)] >= bar;
                });
                if (static_cast<size_t>(reaching) > 2 * SEARCH_CLOSEST) {
                    look_for(p, true);
                    for (const int other : touched) {
                        double& sc = score[static_cast<size_t>(other)];
                        sc = sc < bar ? -1.0 : overlap(from_new ? old_profile(other) : new_profile(other)) + 1.0;
                    }
                    look_for(p, false);
                    bar = nth_score(touched, score);
                }
            }
            weighed.clear();
            double closest = 0.0;
            for (const int other : touched) {
                if (score[static_cast<size_t>(other)] >= bar) {
                    const int o = from_new ? other : static_cast<int>(c);
                    const int n = from_new ? static_cast<int>(c) : other;
                    const Likeness l = likeness(old_profile(o), new_profile(n));
                    weighed.emplace_back(l, other);
                    closest = std::max(closest, l.all);
                }
                score[static_cast<size_t>(other)] = 0.0;
            }
            touched.clear();
            const double least = std::min(closest - WIDE, closest * BY_FAR_WIDE);
            for (const auto& [l, other] : weighed) {
                if (l.all <= 0.0 || l.all < least)
                    continue;
                const int o = from_new ? other : static_cast<int>(c);
                const int n = from_new ? static_cast<int>(c) : other;
                if (known.insert(static_cast<std::uint64_t>(o) << 32 | static_cast<std::uint32_t>(n)).second)
                    add_candidate(o, n, false, l);
            }
        }
    }

    // How much a record shares with the one looked for of all their
    // tokens, each as its record weighs it: a quick look before the
    // likeness. `looked_` holds the weights of the one looked for.
    double overlap(const Profile& b) const
    {
        double shared = 0.0;
        for (const FieldTokens& f : b.fields) {
            for (const TokenCount& t : f.said->tokens)
                shared += std::min(looked_[static_cast<size_t>(t.id)], static_cast<float>(token_weight(f, t)));
        }
        return shared;
    }

    void look_for(const Profile& p, bool on)
    {
        for (const FieldTokens& f : p.fields) {
            for (const TokenCount& t : f.said->tokens)
                looked_[static_cast<size_t>(t.id)] = on ? static_cast<float>(token_weight(f, t)) : 0.0F;
        }
    }

    // The SEARCH_CLOSEST-th highest score of those touched.
    static double nth_score(const std::vector<int>& touched, const std::vector<double>& score)
    {
        std::array<double, SEARCH_CLOSEST> top;
        top.fill(-INFINITY);
        for (const int other : touched) {
            const double sc = score[static_cast<size_t>(other)];
            if (sc <= top.back())
                continue;
            size_t at = top.size() - 1;
            for (; at > 0 && top[at - 1] < sc; --at)
                top[at] = top[at - 1];
            top[at] = sc;
        }
        return top.back();
    }

    void add_candidate(int o, int n, bool alike, const Likeness& likeness)
    {
        by_old_[static_cast<size_t>(o)].push_back(static_cast<int>(candidates_.size()));
        by_new_[static_cast<size_t>(n)].push_back(static_cast<int>(candidates_.size()));
        candidates_.push_back({o, n, alike, likeness, 0});
    }

    // --- sureness ---

    // Whether `x` says what tells `a` from `b` (a shot size, a name, a
    // clause) and not what tells `b` from `a`: of two records about as
    // alike to it, the one it is.
    bool leans_to(const Profile& x, const Profile& a, const Profile& b) const
    {
        double only_a = 0.0;  // what only `a` says
        double for_a = 0.0;   // of that, what `x` says
        double for_b = 0.0;   // of what only `b` says, what `x` says
        static const TextTokens none;
        const auto text_of_field = [](const Profile& p, int field) -> const TextTokens& {
            for (const FieldTokens& f : p.fields) {
                if (f.field == field)
                    return *f.said;
            }
            return none;
        };
        std::set<int> fields;
        for (const Profile* p : {&a, &b}) {
            for (const FieldTokens& f : p->fields)
                fields.insert(f.field);
        }
        for (const int field : fields) {
            const TextTokens& ta = text_of_field(a, field);
            const TextTokens& tb = text_of_field(b, field);
            if (&ta == &tb)
                continue;
            const TextTokens& tx = text_of_field(x, field);
            // Each field's tokens share out its weight, as in the likeness.
            const double scale = weight_[static_cast<size_t>(field)] / std::max({ta.mass, tb.mass, 1e-9});
            std::map<int, std::array<int, 3>> by_token;
            std::map<int, double> rarity;
            for (const auto& [text, slot] : {std::pair{&ta, 0}, std::pair{&tb, 1}, std::pair{&tx, 2}}) {
                for (const TokenCount& t : text->tokens) {
                    by_token[t.id][static_cast<size_t>(slot)] = t.count;
                    rarity[t.id] = t.rarity;
                }
            }
            for (const auto& [id, c] : by_token) {
                const double r = scale * rarity[id];
                const int a_only = std::max(0, c[0] - c[1]);
                const int b_only = std::max(0, c[1] - c[0]);
                only_a += a_only * r;
                for_a += std::min(a_only, std::max(0, c[2] - c[1])) * r;
                for_b += std::min(b_only, std::max(0, c[2] - c[0])) * r;
            }
        }
        // Values of closed sets: each that differs tells as a field does.
        const auto value_of = [](const Profile& p, int field) {
            for (const auto& [f, v] : p.values) {
                if (f == field)
                    return v;
            }
            return -1;
        };
        std::set<int> value_fields;
        for (const Profile* p : {&a, &b}) {
            for (const auto& [f, v] : p->values) {
                if (against_[static_cast<size_t>(f)] > 0.0 && !names_field_[static_cast<size_t>(f)])
                    value_fields.insert(f);
            }
        }
        for (const int field : value_fields) {
            const int va = value_of(a, field);
            const int vb = value_of(b, field);
            if (va == vb)
                continue;
            const int vx = value_of(x, field);
            if (va >= 0)
                only_a += VALUE_TELLS;
            if (va >= 0 && vx == va)
                for_a += VALUE_TELLS;
            if (vb >= 0 && vx == vb)
                for_b += VALUE_TELLS;
        }
        // Names: those of one and not the other share out what names tell.
        if (a.names != b.names) {
            std::set<std::pair<int, int>> all(a.names.begin(), a.names.end());
            all.insert(b.names.begin(), b.names.end());
            const double each = NAMES_TELL / static_cast<double>(all.size());
            const auto holds = [](const Profile& p, const std::pair<int, int>& name) {
                return std::binary_search(p.names.begin(), p.names.end(), name);
            };
            for (const auto& name : all) {
                const bool in_a = holds(a, name);
                const bool in_b = holds(b, name);
                if (in_a == in_b)
                    continue;
                if (in_a)
                    only_a += each;
                if (holds(x, name))
                    (in_a ? for_a : for_b) += each;
            }
        }
        return only_a > 0.0 && for_a >= LEANING * only_a && for_a >= LEANING_FACTOR * for_b;
    }

    // Whether `rival` shows what `x` shows where `own` shows otherwise: the
    // values of closed sets and the people.
    bool keeps_what_changed(const Profile& x, const Profile& own, const Profile& rival) const
    {
        const auto value_of = [](const Profile& p, int field) {
            for (const auto& [f, v] : p.values) {
                if (f == field)
                    return v;
            }
            return -1;
        };
        bool changed = false;
        for (const auto& [field, value] : x.values) {
            if (against_[static_cast<size_t>(field)] > 0.0 && !names_field_[static_cast<size_t>(field)] &&
                value_of(own, field) != value) {
                if (value_of(rival, field) != value)
                    return false;
                changed = true;
            }
        }
        if (own.names != x.names) {
            if (rival.names != x.names)
                return false;
            changed = true;
        }
        return changed;
    }

    // How many of the units the assignment gives a class pair stand: all
    // where the pair is sure both ways, none where it is not, one where a
    // record left unpaired is about as alike (a pair says which is closer,
    // not that both are). Above the floor, or below it where each record is
    // the other's closest by far and nothing it shows points apart, a pair
    // is sure where every other record at least RIVAL_SHARE as alike to
    // either of its records, and every one keeping the framing or people the
    // pair changes, is told apart from it by what tells the two apart. A
    // rival the assignment pairs with the same class shares its members
    // (twins reworded apart): it is no rival. Records alike in everything
    // are sure.
    // The likeness of the record of `rival` that is not the pair's with
    // the record the assignment pairs it with, 0 for none.
    double another_s(const Candidate& rival, bool old_side) const
    {
        double best = 0.0;
        for (const int k : old_side ? by_old_[static_cast<size_t>(rival.o)] : by_new_[static_cast<size_t>(rival.n)]) {
            const Candidate& its = candidates_[static_cast<size_t>(k)];
            if (its.units > 0)
                best = std::max(best, its.likeness.all);
        }
        return best;
    }

    int sure_units(int c) const
    {
        const Candidate& cand = candidates_[static_cast<size_t>(c)];
        const double s = cand.likeness.all;
        bool contested = false;
        // A record the assignment leaves unpaired, showing what the pair
        // shows.
        const auto free_rival = [this](const Candidate& rival, bool old_side) {
            return rival.units == 0 && !rival.likeness.shown_apart &&
                   (old_side ? spare_old_[static_cast<size_t>(rival.o)] : spare_new_[static_cast<size_t>(rival.n)]) > 0;
        };
        if (cand.alike) {
            for (const bool old_side : {false, true}) {
                for (const int other :
                     old_side ? by_new_[static_cast<size_t>(cand.n)] : by_old_[static_cast<size_t>(cand.o)]) {
                    const Candidate& rival = candidates_[static_cast<size_t>(other)];
                    contested =
                        contested || (other != c && rival.likeness.all > RIVAL_SHARE && free_rival(rival, old_side));
                }
            }
            return contested ? 1 : cand.units;
        }
        const bool short_list = std::min(old_classes_.size(), new_classes_.size()) < WITNESSES;
        const Likeness& l = cand.likeness;
        if (l.who_differs && l.rest < RENAMED_REST)
            return 0;
        const bool above = s >= (short_list ? SHORT_FLOOR : FLOOR);
        const bool by_far = !short_list && s >= LOWEST && !l.shown_apart && !l.who_differs &&
                            l.one_sided < ONE_SIDED_LEAST && s >= typical_ * TYPICAL_SHARE;
        if ((!above && !by_far) || (l.shown_apart && s < typical_ * APART_TYPICAL))
            return 0;
        const auto rivalled = [&](const std::vector<int>& others, const Profile& x, const Profile& own, bool old_side) {
            for (const int other : others) {
                const Candidate& rival = candidates_[static_cast<size_t>(other)];
                if (other == c || rival.likeness.all < LOWEST)
                    continue;
                const Profile& its = old_side ? old_profile(rival.o) : new_profile(rival.n);
                const bool keeps = l.shown_apart && keeps_what_changed(x, own, its);
                if (!keeps && (rival.units > 0 || rival.likeness.all <= s * RIVAL_SHARE ||
                               another_s(rival, old_side) >= std::max(s, rival.likeness.all + ANOTHERS)))
                    continue;
                if (!leans_to(x, own, its))
                    return true;
                contested = contested || free_rival(rival, old_side);
            }
            return false;
        };
        const Profile& o = old_profile(cand.o);
        const Profile& n = new_profile(cand.n);
        if (rivalled(by_old_[static_cast<size_t>(cand.o)], o, n, false) ||
            rivalled(by_new_[static_cast<size_t>(cand.n)], n, o, true))
            return 0;
        return contested ? 1 : cand.units;
    }

    // The assignment of greatest total likeness over the candidates, a
    // neighbour kept adding a little; of its pairs those sure both ways;
    // then the members of each class pair so paired, neighbours kept first.
    void pair_assigned()
    {
        std::vector<int> pairable;
        for (size_t c = 0; c < candidates_.size(); ++c) {
            if (candidates_[c].alike || candidates_[c].likeness.all >= LOWEST)
                pairable.push_back(static_cast<int>(c));
        }
        if (pairable.empty())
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
            out.reserve(pairable.size());
            for (const int c : pairable) {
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
        for (size_t e = 0; e < second.edges().size(); ++e)
            candidates_[static_cast<size_t>(pairable[e])].units = second.flow(static_cast<int>(e));
        // Members of each class the assignment leaves unpaired.
        spare_old_.resize(old_classes_.size());
        spare_new_.resize(new_classes_.size());
        for (size_t c = 0; c < old_classes_.size(); ++c)
            spare_old_[c] = static_cast<int>(old_classes_[c].members.size());
        for (size_t c = 0; c < new_classes_.size(); ++c)
            spare_new_[c] = static_cast<int>(new_classes_[c].members.size());
        for (const int c : pairable) {
            const Candidate& cand = candidates_[static_cast<size_t>(c)];
            spare_old_[static_cast<size_t>(cand.o)] -= cand.units;
            spare_new_[static_cast<size_t>(cand.n)] -= cand.units;
        }
        // How alike the pairs of this rewrite are, as a rule: a pair far
        // less alike than the rest of the list was more than reworded.
        std::vector<double> assigned;
        for (const int c : pairable) {
            const Candidate& cand = candidates_[static_cast<size_t>(c)];
            assigned.insert(assigned.end(), static_cast<size_t>(cand.units), cand.likeness.all);
        }
        if (!assigned.empty()) {
            const auto middle = assigned.begin() + static_cast<std::ptrdiff_t>(assigned.size() / 2);
            std::nth_element(assigned.begin(), middle, assigned.end());
            typical_ = *middle;
        }
        std::vector<std::pair<int, int>> sure_pairs;  // (candidate, units)
        for (const int c : pairable) {
            if (candidates_[static_cast<size_t>(c)].units <= 0)
                continue;
            if (const int units = sure_units(c); units > 0)
                sure_pairs.emplace_back(c, units);
        }
        pair_members(sure_pairs);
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
        // Members alike in all but the order of their words: one saying
        // exactly what one old member said, in its order, is that one (a
        // rewording may have moved the words of either, so only a text kept
        // as it was tells).
        for (Left& l : left) {
            const Candidate& cand = candidates_[static_cast<size_t>(l.candidate)];
            const std::vector<int> olds = free_members(old_classes_[static_cast<size_t>(cand.o)], true);
            const std::vector<int> news = free_members(new_classes_[static_cast<size_t>(cand.n)], false);
            if (olds.size() * news.size() > MEMBER_PAIRS_WEIGHED)
                continue;
            const auto ordered = [](const std::vector<int>& side, const std::vector<Profile>& profiles, uint order) {
                return std::count_if(side.begin(), side.end(),
                                     [&](int r) { return profiles[static_cast<size_t>(r)].word_order == order; });
            };
            for (const int n : news) {
                const uint order = new_[static_cast<size_t>(n)].word_order;
                if (l.units <= 0 || ordered(news, new_, order) != 1 || ordered(olds, old_, order) != 1)
                    continue;
                for (const int o : olds) {
                    if (old_[static_cast<size_t>(o)].word_order == order && old_to_new[static_cast<size_t>(o)] < 0) {
                        pair(o, n);
                        --l.units;
                    }
                }
            }
        }
        // Old members left that say their words in different orders are not
        // one another's twins: which a reworded member continues cannot be
        // told (neither its place nor its neighbours tell a swap of the two),
        // and it is named instead.
        for (Left& l : left) {
            const Candidate& cand = candidates_[static_cast<size_t>(l.candidate)];
            const std::vector<int> olds = free_members(old_classes_[static_cast<size_t>(cand.o)], true);
            const auto other_order = [&](int o) {
                return old_[static_cast<size_t>(o)].word_order != old_[static_cast<size_t>(olds.front())].word_order;
            };
            if (!olds.empty() && std::any_of(olds.begin(), olds.end(), other_order))
                l.units = 0;
        }
        left.erase(std::remove_if(left.begin(), left.end(), [](const Left& l) { return l.units <= 0; }), left.end());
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
                // Nothing beside them tells. Where every member left has a
                // unit, the members of the largest class pair left pair in
                // their order (twins are twins); where members are more than
                // units (a copy pasted), only those standing where they
                // stood pair, and the rest are not guessed.
                const auto largest = std::max_element(left.begin(), left.end(),
                                                      [](const Left& x, const Left& y) { return x.units < y.units; });
                const Candidate& cand = candidates_[static_cast<size_t>(largest->candidate)];
                const std::vector<int> olds = free_members(old_classes_[static_cast<size_t>(cand.o)], true);
                const std::vector<int> news = free_members(new_classes_[static_cast<size_t>(cand.n)], false);
                if (news.size() <= static_cast<size_t>(largest->units)) {
                    for (size_t k = 0; k < olds.size() && k < news.size() && largest->units > 0; ++k) {
                        pair(olds[k], news[k]);
                        --largest->units;
                    }
                } else {
                    for (const int n : news) {
                        if (largest->units > 0 && std::find(olds.begin(), olds.end(), n) != olds.end()) {
                            pair(n, n);
                            --largest->units;
                        }
                    }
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
    std::vector<float> looked_;      // by token place: the weights of the record a search looks for
    double telling_ = 0.0;           // the rarity of a token one class of each list holds
    double records_ = 0.0;           // classes of both lists
    std::vector<double> weight_;     // by field (0: who the record is)
    std::vector<double> against_;    // by field: what a value or names that differ take away
    std::vector<bool> names_field_;  // by field: whether it names people
    std::vector<double> one_sided_;  // by field: how much it speaks against where one record says it
    std::vector<bool> carried_old_;  // by field: whether a record of each list holds it, if empty
    std::vector<bool> carried_new_;
    std::vector<int> value_said_old_;  // by value: classes of each list saying it
    std::vector<double> value_told_;   // by value: what it tells, by its field's weight
    std::vector<int> value_said_new_;
    std::vector<double> diversity_;  // by field: its distinct texts for each class filling it
    bool names_in_old_ = false;      // whether a record of each list names people
    bool names_in_new_ = false;
    std::vector<bool> valued_old_;  // by field: whether a record of each list says a value of it
    std::vector<bool> valued_new_;
    std::vector<Candidate> candidates_;
    std::vector<std::vector<int>> by_old_;  // candidates of each old class
    std::vector<std::vector<int>> by_new_;
    std::vector<int> new_to_old_;
    double typical_ = 0.0;        // the likeness of the assignment's middle pair
    std::vector<int> spare_old_;  // by class: members the assignment leaves unpaired
    std::vector<int> spare_new_;
    bool who_is_name_ = false;  // who a record is is its name (a resource), not a passage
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
    if (kind == KIND_STORYBOARD)
        return shot_identity(record);
    id.who_weight = NAME_WEIGHT;
    id.who_is_name = true;
    if (kind == KIND_SCENE) {
        id.who = scene_record_name(record);
        add_other_fields(id, record, {"scene_name", "camera_setups"});
        // A renamed scene is still known by its set-ups.
        QStringList setups;
        for (const Json& setup : json_array(record, "camera_setups")) {
            for (const RecordIdentity::Field& field : setup_identity(setup).fields) {
                if (!field.text.isEmpty() && field.form == RecordIdentity::Field::Form::Text)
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
    // renumbered with theirs. Its shot size and angle are values.
    RecordIdentity id;
    ClosedValues values;
    add_other_fields(id, setup, {"shot_id", "applicable_to"}, &values);
    for (RecordIdentity::Field& field : id.fields)
        field.shown = field.name == QLatin1String("camera_position") || field.name == QLatin1String("camera_direction");
    add_closed_values(id, values);
    return id;
}

}  // namespace cq
