// Record lists of known truth, to measure how rewritten lists are paired
// with the lists they replace (workspace/record_pairing.h).
//  - Lists are written as a project writes them, with a small vocabulary
//    that recurs: storyboards (shots of a few places and people, now and
//    then of one place and two to four people; shot-size variants of one
//    action in a row, a shot and its reverse shot on one passage, twins,
//    blank shots), characters (full ones and thin ones), props, scenes and
//    the camera set-ups of a scene.
//  - An edit is a named shape, a list of steps (swap, split, light reword,
//    renumber …), applied to such a list; each step says what becomes of
//    every record, so each record of the new list knows which old record it
//    continues, or that it continues none.
//  - No edit is left out because a pairing could not tell it: where
//    nothing a record says could tell (another framing of a beat put beside
//    a shot that was re-framed, a new record that repeats a deleted one, a
//    thin character renamed), its truth is "the original or none"; a
//    variant of a record that is kept is never right.
//  - The judge holds the pairing's answer against that truth and tells the
//    failures in words: the edit, the seed that makes it again and the
//    texts of the records concerned.
// Everything follows from a seed, through std::mt19937 and uniform picks of
// our own (std::uniform_int_distribution differs between standard
// libraries), so a failure seen on one machine is seen on every one.
#pragma once

#include "data/json_values.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace cq::pairing_truth {

enum class Kind { Shots, Characters, Props, Scenes, SetUps };
inline constexpr Kind KINDS[] = {Kind::Shots, Kind::Characters, Kind::Props, Kind::Scenes, Kind::SetUps};
// "shots", "characters", "props", "scenes", "set-ups".
const char* kind_name(Kind kind);

enum class Step {
    Swap,                  // two records trade places: neighbours, far apart, or two near-twins
    Rotate,                // three records each take the next one's place
    MoveBlock,             // a run of records moved elsewhere
    Delete,                // one record or several
    Insert,                // one to three new records here and there
    InsertTop,             // one to three new records at the top
    Replace,               // a record deleted and a new one put in its place
    Split,                 // a shot made two, each with part of its prompt and the same passage
    Merge,                 // two neighbouring shots made one
    LightReword,           // every prompt: a modifier, a punctuation mark or a function word changed
    HeavyPolish,           // every prompt: about half of it new, its key words kept
    AppendPhrase,          // one phrase appended to every prompt (「，路灯昏黄」)
    PasteCopy,             // a copy of a record pasted below it (either may continue it) or elsewhere (a new record)
    Rename,                // a resource renamed, the rest kept
    ThinTakesDeletedName,  // a character deleted and a thin one renamed to its name
    Renumber,              // numbers made again from the places (without it, records keep theirs)
    NewFraming,            // another framing of a shot's beat put beside it, on its passage
    CopyReframe,           // a shot copied below itself and the copy re-framed; a word added to the shot
    Reframe,               // a shot given another framing (特写 now and then 大特写)
    ReverseFramings,       // the shots of a beat told in several framings put in the reverse order
    Synonyms,              // every prompt: one word given a synonym, as an LLM rewords
    RewordMost,            // every prompt: most words given synonyms, clauses reordered
    RenamePerson,          // a storyboard's person renamed everywhere: one character, or the whole name
    PolishImage,           // every image prompt polished as heavy-polish does, the video prompts kept
};

struct Shape {
    std::string name;  // its steps' names joined by "+", e.g. "swap+light-reword+renumber"
    std::vector<Step> steps;
    bool applies_to(Kind kind) const;
    // The share of the records that continue one a pairing may leave
    // unpaired: 1% where records were only moved, renumbered, renamed or
    // reworded lightly (a synonym a shot included); 5% where most words were
    // reworded, a prompt polished or a framing changed or put beside a shot
    // (where the two cannot be told, neither pairs); below zero where the
    // edit sets no bound (records new, gone or cut).
    double unpaired_limit() const;
    // The fewest records a list needs for every step to do something.
    int min_length() const;
};
// Every shape, single steps first, then their combinations.
const std::vector<Shape>& shapes();
const Shape& shape_named(const std::string& name);

// What a record of the new list continues.
struct Truth {
    std::vector<int> sources;  // the old records it may be paired with
    // It is one of them (a record moved or reworded), so leaving it unpaired
    // has it paid again; a part of a split or a merge may stay unpaired.
    bool continues = false;
};

struct Edit {
    Kind kind = Kind::Shots;
    std::string shape;
    std::uint32_t seed = 0;
    int length = 0;  // records before the edit
    Json before;
    Json after;
    std::vector<Truth> truth;  // by record of `after`
    // The call that makes it again, e.g. make_edit(Kind::Shots, shape_named("swap"), 7, 12).
    std::string made_by;
};

// A list of `length` records (at least what the shape needs) edited in `shape`.
Edit make_edit(Kind kind, const Shape& shape, std::uint32_t seed, int length);

// How long the lists of a run are: Test keeps a Debug build quick (mostly
// 5 to 30 shots, a few long storyboards); Realistic is what projects hold
// (mostly 5 to 60 shots, up to 300).
enum class Sizes { Test, Realistic };

// The edits of a run: every shape of every kind in turn (storyboards twice
// as often), each with a seed and a length drawn from `seed`.
struct Planned {
    Kind kind;
    const Shape* shape;
    std::uint32_t seed;
    int length;
};
std::vector<Planned> plan(std::uint32_t seed, int edits, Sizes sizes);
Edit make_edit(const Planned& planned);

// A long storyboard of the small vocabulary, prompts alone (no passages),
// every prompt reworded (`reword`: lightly, a synonym a prompt, or most
// words) and renumbered, and besides:
enum class LongEdit {
    Reversed,       // the whole list reversed
    LastToFront,    // the last `count` shots moved to the front
    InsertedAtTop,  // `count` new shots inserted at the top
};
enum class LongReword { Light, Synonym, Most };
Edit make_long_edit(LongEdit edit, int shots, int count, std::uint32_t seed, LongReword reword = LongReword::Light);
// The same of one place and four people, each action a word longer.
Edit make_uniform_edit(int shots, int inserted, std::uint32_t seed);

// The real pairing's answer for the edit: rewritten_source for its kind
// (setup_identity for set-ups).
std::vector<int> pair_edit(const Edit& edit);

struct Figures {
    long long edits = 0;
    long long records = 0;     // records of the new lists
    long long continuing = 0;  // of those, the ones that continue an old record
    long long wrong = 0;       // paired with a record they do not continue
    long long unpaired = 0;    // left unpaired though they continue one
    double pairing_ms = 0.0;   // time spent in the pairing, when measured
    Figures& operator+=(const Figures& other);
    double unpaired_share() const;  // of the continuing records
};

struct Verdict {
    Figures figures;
    std::vector<std::string> wrong;     // each failure told in words
    std::vector<std::string> unpaired;  // likewise
};
// `source[i]`: the old record the pairing says `after[i]` continues, or -1.
// A pair is right when the old record is one the new one may be paired
// with, or is identical to one of those in everything the pairing reads
// (twins are interchangeable), and no earlier new record took it already.
// A record left unpaired though it continues one counts, unless a new
// record identical to it (a copy pasted beside it) took its source.
Verdict judge(const Edit& edit, const std::vector<int>& source);

// Figures added up by shape, in the order of shapes(), and by kind.
class Tally {
public:
    void add(const Edit& edit, const Figures& figures);
    const Figures& total() const { return total_; }
    const Figures& of_shape(const std::string& shape) const;
    // Tables of the figures by shape and by kind; `with_time` adds the
    // pairing time per edit.
    std::string table(bool with_time) const;

private:
    std::vector<Figures> by_shape_ = std::vector<Figures>(shapes().size());
    std::vector<Figures> by_kind_ = std::vector<Figures>(std::size(KINDS));
    Figures total_;
};

}  // namespace cq::pairing_truth
