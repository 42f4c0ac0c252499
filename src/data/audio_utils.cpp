/*
 * Builds the names and places of spoken-audio files and looks up voices. A storyboard is walked in
 * one fixed order, narration before the dialogue of each shot, and each line's name is made from
 * language, shot number, speaker and text. Lines that would get the same name are told apart by a
 * numeric suffix, which depends on that order and on the paths already recorded in the storyboard.
 * Nothing here creates folders or writes files.
 */
#include "data/audio_utils.h"

#include "data/path_utils.h"
#include "data/reference_tracker.h"

#include <QHash>
#include <QSet>

#include <optional>
#include <utility>

namespace cq {
namespace {

const QString kForbidden = QStringLiteral("\\/:*?\"<>|");

bool is_trailing_junk(uint c)
{
    return c == '.' || is_unicode_blank(c);
}

// A name part without forbidden characters, control characters and line
// breaks, cut to `max_length` code points when given, and without the
// trailing dots and blanks Windows drops from names.
QString clean_part(const QString& text, std::optional<int> max_length)
{
    // Works on code points, so a character outside the 16-bit range is neither split by the filter
    // nor by the cut.
    QVector<uint> kept;
    for (uint c : trim_unicode(text).toUcs4()) {
        const auto cat = QChar::category(c);
        // The ASCII test comes first because a QChar holds 16 bits and a larger code point does
        // not fit one.
        if ((c < 0x80 && kForbidden.contains(QChar(c))) || cat == QChar::Other_Control ||
            cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            continue;
        kept.push_back(c);
    }
    // Trimmed again, since removing characters can expose new blanks at the ends.
    QString s = trim_unicode(QString::fromUcs4(kept.constData(), kept.size()));
    if (max_length)
        s = cp_slice(s, 0, std::max(0, *max_length));
    // Must follow the cut, which can itself end on a dot or blank: "Hi. there" cut to 4 is "Hi. ",
    // and this loop leaves "Hi".
    QVector<uint> cps = s.toUcs4();
    while (!cps.isEmpty() && is_trailing_junk(cps.last()))
        cps.removeLast();
    return QString::fromUcs4(cps.constData(), cps.size());
}

QString join_path(const QString& folder, const QString& name)
{
    return normalize_path(folder.isEmpty() ? name : folder + QLatin1Char('/') + name);
}

// A key for comparison only, so that names differing just in case count as the same file. Paths
// handed out keep their own case.
QString fold(const QString& path)
{
    return path.toCaseFolded();
}

// Calls visit(record, shot, shot_index, dialogue_index) for every shot
// object (dialogue_index -1, the narration) and every dialogue line object of
// its ve_speech_list, in storyboard order.
template <class Visit>
void for_each_spoken_record(const Json& storyboard, Visit visit)
{
    // Accepts the bare array of shots or an object that holds it under "shots".
    const Json& shots = storyboard.is_array() ? storyboard : json_array(storyboard, "shots");
    // Indexes count skipped entries too, so they stay real positions in the document.
    for (size_t i = 0; i < shots.size(); ++i) {
        const Json& shot = shots[i];
        if (!shot.is_object())
            continue;
        visit(shot, shot, static_cast<int>(i), -1);
        const Json& dialogue = json_array(shot, "ve_speech_list");
        for (size_t j = 0; j < dialogue.size(); ++j) {
            if (dialogue[j].is_object())
                visit(dialogue[j], shot, static_cast<int>(i), static_cast<int>(j));
        }
    }
}

// The record keys of a line's text and audio file in one language.
const char* text_key(bool narration, bool ch)
{
    return narration ? (ch ? "speech" : "speech_en") : (ch ? "ch_speech" : "en_speech");
}
const char* audio_key(bool narration, bool ch)
{
    return narration ? (ch ? "speech_audio_path" : "speech_en_audio_path")
                     : (ch ? "ch_speech_audio_path" : "en_speech_audio_path");
}

struct SpokenLine {
    int shot_index;
    int dialogue_index;
    QString sequence;
    QString speaker;
    QString text;
    const char* path_key;
};

// Every line of one language, in storyboard order.
std::vector<SpokenLine> spoken_lines(const Json& storyboard, const QString& lang)
{
    // Any language other than "ch" is read from the second-language fields.
    const bool ch = lang == QLatin1String("ch");
    std::vector<SpokenLine> lines;
    for_each_spoken_record(storyboard, [&](const Json& rec, const Json& shot, int si, int di) {
        const bool narration = di < 0;
        QString speaker = narration ? NARRATION_SPEAKER : trim_unicode(json_str(rec, "speaker"));
        if (speaker.isEmpty())
            speaker = QStringLiteral("未知");
        lines.push_back({si, di, get_shot_sequence_number(shot, si), speaker, json_str(rec, text_key(narration, ch)),
                         audio_key(narration, ch)});
    });
    return lines;
}

// The record field that holds a path: shot, line and key together. The key is needed because one
// line has a field per language.
struct PathOwner {
    int shot_index;
    int dialogue_index;
    const char* key;
};

// The audio files the storyboard already records, by folded path.
QHash<QString, PathOwner> recorded_paths(const Json& storyboard)
{
    QHash<QString, PathOwner> owners;
    for_each_spoken_record(storyboard, [&owners](const Json& rec, const Json&, int si, int di) {
        // Both languages are gathered, so a name chosen for one cannot take over a file recorded
        // for the other.
        for (bool ch : {true, false}) {
            const char* key = audio_key(di < 0, ch);
            const QString p = fold(normalize_path(json_str(rec, key)));
            // The first record in storyboard order owns a shared path; a later line that records
            // the same one will be given a different name.
            if (!p.isEmpty() && !owners.contains(p))
                owners.insert(p, {si, di, key});
        }
    });
    return owners;
}

// Paths for the lines with text, and for `also` (a line wanted even without
// text); stops after `also` when one is given.
std::vector<LineAudioPath> assign_paths(const QString& storyboard_path, const Json& storyboard, const QString& lang,
                                        std::optional<std::pair<int, int>> also)
{
    std::vector<LineAudioPath> out;
    if (storyboard_path.isEmpty())
        return out;
    const QHash<QString, PathOwner> recorded = recorded_paths(storyboard);
    QSet<QString> taken;
    // Starts at the first line even when a single one is wanted, because earlier lines may claim
    // names. A line with text thus gets the same suffix here as in the full list.
    for (const SpokenLine& line : spoken_lines(storyboard, lang)) {
        const bool wanted = also && also->first == line.shot_index && also->second == line.dialogue_index;
        if (!wanted && trim_unicode(line.text).isEmpty())
            continue;
        const QString base = get_audio_save_path(storyboard_path, lang, line.sequence, line.speaker, line.text);
        const QString stem = base.left(base.size() - 4);  // without ".mp3"
        // A name is free if no line took it in this pass and it is either unrecorded or recorded
        // in this very field. A line that already has its audio under that name therefore keeps
        // it.
        const auto free = [&](const QString& candidate) {
            const QString key = fold(candidate);
            if (taken.contains(key))
                return false;
            const auto it = recorded.constFind(key);
            return it == recorded.constEnd() ||
                   (it->shot_index == line.shot_index && it->dialogue_index == line.dialogue_index &&
                    qstrcmp(it->key, line.path_key) == 0);
        };
        QString path = base;
        // The first holder has no suffix and the next gets 2: "ch_3_Ann_Hi.mp3", then
        // "ch_3_Ann_Hi_2.mp3". The loop ends because only finitely many names are taken or
        // recorded.
        for (int n = 2; !free(path); ++n)
            path = stem + QStringLiteral("_%1.mp3").arg(n);
        taken.insert(fold(path));
        out.push_back({line.shot_index, line.dialogue_index, path});
        if (wanted)
            break;
    }
    return out;
}

}  // namespace

QString sanitize_filename_text(const QString& text, int max_length)
{
    return clean_part(text, max_length);
}

// Prefers the digits after the last dash, then the digits of the whole id, then the position
// counted from one. "2-15" gives "15", "EP1-A" gives "1", "S03" keeps its zero as "03", and an
// empty id at index 4 gives "5".
QString get_shot_sequence_number(const Json& shot, int index)
{
    const QString fallback = QString::number(index + 1);
    const Json* raw = json_find(shot, "storyboard");
    const QString id = raw ? trim_unicode(value_str(*raw)) : QString();
    if (id.isEmpty())
        return fallback;
    const auto digits_of = [](const QString& s) {
        QString d;
        for (QChar c : s) {
            if (c.isDigit())
                d += c;
        }
        return d;
    };
    const int dash = id.lastIndexOf(QLatin1Char('-'));
    if (dash >= 0) {
        const QString tail = digits_of(id.mid(dash + 1));
        if (!tail.isEmpty())
            return tail;
    }
    const QString all = digits_of(id);
    return all.isEmpty() ? fallback : all;
}

QString get_audio_dir(const QString& storyboard_path)
{
    if (storyboard_path.isEmpty())
        return QString();
    return join_path(path_dirname(normalize_path(storyboard_path)), AUDIO_DIR_NAME);
}

// Empty parts get placeholders so the fields keep their places, while an empty text is left out
// with its underscore. "ch", "3", "Ann", "Hi?" give "ch_3_Ann_Hi.mp3".
QString build_audio_filename(const QString& prefix, const QString& sequence, const QString& speaker,
                             const QString& text, int max_text_length)
{
    QString p = clean_part(prefix, std::nullopt);
    if (p.isEmpty())
        p = QStringLiteral("audio");
    QString seq = clean_part(sequence, std::nullopt);
    if (seq.isEmpty())
        seq = QStringLiteral("0");
    QString who = clean_part(speaker, 20);
    if (who.isEmpty())
        who = QStringLiteral("未知");
    const QString said = clean_part(text, max_text_length);
    QStringList parts{p, seq, who};
    if (!said.isEmpty())
        parts << said;
    return parts.join(QLatin1Char('_')) + QStringLiteral(".mp3");
}

// Gives the plain name without looking for clashes; assign_paths adds the suffixes on top of it.
QString get_audio_save_path(const QString& storyboard_path, const QString& prefix, const QString& sequence,
                            const QString& speaker, const QString& text)
{
    if (storyboard_path.isEmpty())
        return QString();
    return join_path(get_audio_dir(storyboard_path), build_audio_filename(prefix, sequence, speaker, text));
}

std::vector<LineAudioPath> assign_line_audio_paths(const QString& storyboard_path, const Json& storyboard,
                                                   const QString& lang)
{
    return assign_paths(storyboard_path, storyboard, lang, std::nullopt);
}

QString get_line_audio_save_path(const QString& storyboard_path, const Json& storyboard, int shot_index,
                                 int dialogue_index, const QString& lang)
{
    const std::vector<LineAudioPath> paths =
        assign_paths(storyboard_path, storyboard, lang, std::make_pair(shot_index, dialogue_index));
    if (paths.empty())
        return QString();
    const LineAudioPath& last = paths.back();
    // If the indexes match no line, the walk ran to the end and the last entry belongs to another
    // line, so the indexes are checked before its path is returned.
    return last.shot_index == shot_index && last.dialogue_index == dialogue_index ? last.path : QString();
}

// The first character whose cleaned name equals the cleaned speaker decides, even if its voice is
// empty. No match gives an empty string.
QString get_character_voice(const Json& characters, const QString& speaker, const QString& lang)
{
    if (speaker.isEmpty() || !(characters.is_object() || characters.is_array()))
        return QString();
    const Json& items = characters.is_array() ? characters : json_array(characters, "characters");
    const QString target = _clean_name(speaker);
    const char* key = lang == QLatin1String("ch") ? "voice_label_ch" : "voice_label_en";
    for (const Json& item : items) {
        if (!item.is_object())
            continue;
        QString name;
        // The first key with a usable value supplies the name; the remaining keys are then not
        // tried, even if that name does not match.
        for (const char* k : {"name", "role_name", "character_name"}) {
            const Json* v = json_find(item, k);
            if (v && json_truthy(*v)) {
                name = _clean_name(value_str(*v));
                break;
            }
        }
        // The empty test keeps a nameless character from matching a speaker whose name cleans to
        // nothing.
        if (!name.isEmpty() && name == target)
            return trim_unicode(json_str(item, key));
    }
    return QString();
}

QString get_narration_voice(const Json& project, const QString& lang)
{
    if (!project.is_object())
        return QString();
    return trim_unicode(json_str(project, lang == QLatin1String("ch") ? "narration_voice_ch" : "narration_voice_en"));
}

}  // namespace cq
