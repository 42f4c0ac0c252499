// Where narration and dialogue audio files go, what they are called, and which
// voice speaks a line. Pure functions: nothing here touches the disk.
//  - names: "{prefix}_{seq}_{speaker}_{text}.mp3" in "台词音频" beside the
//    storyboard file, valid on every platform;
//  - get_line_audio_save_path / assign_line_audio_paths: the name of one line
//    of a storyboard, with a numeric suffix when another line of the same
//    storyboard would get the same file;
//  - voices: a character's voice_label_ch/en, the project's narration voices.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <vector>

namespace cq {

inline const QString AUDIO_DIR_NAME = QStringLiteral("台词音频");
inline const QString NARRATION_SPEAKER = QStringLiteral("旁白");

// Trimmed, without the characters file systems forbid (\ / : * ? " < > |),
// control characters and line breaks, cut to `max_length` characters (code
// points) and without trailing dots and blanks.
QString sanitize_filename_text(const QString& text, int max_length = 20);

// The digits after the last "-" of the shot's `storyboard`, else all its
// digits, else index + 1.
QString get_shot_sequence_number(const Json& shot, int index = 0);

// "台词音频" in the storyboard file's folder; "" for an empty path.
QString get_audio_dir(const QString& storyboard_path);

// "{prefix}_{seq}_{speaker}_{text}.mp3", or without "_{text}" when the
// cleaned text is empty; empty parts become "audio", "0" and "未知".
QString build_audio_filename(const QString& prefix, const QString& sequence, const QString& speaker,
                             const QString& text, int max_text_length = 20);

// The normalised path of build_audio_filename in get_audio_dir; "" when the
// storyboard path is empty.
QString get_audio_save_path(const QString& storyboard_path, const QString& prefix, const QString& sequence,
                            const QString& speaker, const QString& text);

// One spoken line of a storyboard: a shot's narration (dialogue_index -1,
// text `speech`/`speech_en`, speaker "旁白") or an item of its
// `ve_speech_list` (text `ch_speech`/`en_speech`, its speaker or "未知").
struct LineAudioPath {
    int shot_index = 0;
    int dialogue_index = -1;
    QString path;
};

// Save paths for every line of `lang` ("ch" or "en") that has text, in
// storyboard order (per shot: narration, then dialogue lines). A line whose
// name an earlier line already took, or whose name is the recorded audio
// file of another line, gets "_2", "_3" … before ".mp3". Names are compared
// ignoring letter case, as Windows and macOS do. Empty when the storyboard
// path is empty. `storyboard` is the storyboard object or its bare array.
std::vector<LineAudioPath> assign_line_audio_paths(const QString& storyboard_path, const Json& storyboard,
                                                   const QString& lang);

// The save path of one line, chosen as assign_line_audio_paths chooses it
// (a line without text gets its plain name). "" when the storyboard path is
// empty or the line does not exist.
QString get_line_audio_save_path(const QString& storyboard_path, const Json& storyboard, int shot_index,
                                 int dialogue_index, const QString& lang);

// The trimmed voice_label_ch ("ch") or voice_label_en (any other language) of
// the first character whose cleaned name equals the cleaned speaker; "" when
// none. `characters` is the character document or its bare list.
QString get_character_voice(const Json& characters, const QString& speaker, const QString& lang);

// The project's trimmed narration_voice_ch ("ch") or narration_voice_en.
QString get_narration_voice(const Json& project, const QString& lang);

}  // namespace cq
