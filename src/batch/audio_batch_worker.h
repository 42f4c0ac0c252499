// Batch dialogue audio without its windows: which narration and dialogue
// lines still need a sound, and the worker that synthesises them one after
// the other through the speech client (no generation task is made).
//  - gather_audio_lines: every line whose trimmed text is not empty and whose
//    audio path field is empty, shot by shot, per shot language by language
//    ("ch" before "en"), per language narration first, then the dialogue
//    lines in order. Each line's file is named as get_line_audio_save_path
//    names it, so two lines that would share a name (the same speaker and
//    text in shots 1-05 and 2-05) get two files, and no line takes the file
//    another line has recorded;
//  - the worker works on copies (the project's narration voices, the
//    characters' voices, the lines) taken in the GUI thread; what it makes
//    goes back through `audio_generated` for the GUI thread to write into the
//    live record;
//  - every line is sent once, claimed in the held lines the single road
//    shares (held_speech.h) before it leaves. A line whose request went out
//    without an answer that could be read (a time-out, a connection closed
//    after the request) may have been made and charged: it stays held, also
//    across a restart, and a later run (or the single road) sends it again
//    only when the user says so; a held line, or one the single road is
//    sending, is reported as skipped;
//  - a cancel stops before the next line: the line under way is finished
//    and counted, the lines not started are recorded skipped
//    (NOT_STARTED_TEXT), and the run ends as any other does;
//  - skipped = total − successes − errors, always.
#pragma once

#include "batch/batch_report.h"
#include "data/json_values.h"
#include "gateway/audio_generation_api.h"
#include "generation/held_speech.h"
#include "generation/speech_audio.h"
#include "workspace/record_keys.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

namespace cq {

// One line to synthesise in one language.
struct AudioLine {
    int shot_index = 0;
    int line_index = -1;  // -1: the shot's narration, else its ve_speech_list item
    QString language;     // "ch" or "en"
    QString text;         // trimmed
    QString speaker;      // "旁白" for narration; a dialogue line's speaker ("未知" when absent), trimmed
    QString emotion;      // trimmed; "" for narration
    QString sequence;     // the shot's sequence number
    QString save_path;
    bool held = false;                // not sent: an earlier request of it is unconfirmed and the user kept it
    bool resend = false;              // held, and the user said to send it again
    RecordKey shot_key = 0;           // the shot's workspace key when the run started (set by the caller)
    speech_audio::SpokenLine spoken;  // who the line is within its shot
    held_speech::HeldLine identity;   // who the line is for the held lines

    // "{seq}_{speaker}_{中文|外语}".
    QString name() const;
    // The record key that receives the path.
    const char* path_key() const;
};

// The lines of `shots` (the storyboard's list) still to synthesise in
// `languages`, in run order, with their files named.
std::vector<AudioLine> gather_audio_lines(const Json& shots, const QStringList& languages,
                                          const QString& storyboard_path);

// The voice of a line: the project's narration voice for "旁白" and for an
// empty speaker, else the voice of the character of that name (no fallback).
QString audio_line_voice(const AudioLine& line, const Json& project, const Json& characters);

struct AudioBatchInput {
    Json project;     // the open project record (narration voices)
    Json characters;  // the character document (voices)
    QString storyboard_path;
    QString project_context;  // what the call journal files the calls under
    std::vector<AudioLine> lines;
};

class BatchAudioGenerationWorker : public QThread {
    Q_OBJECT
public:
    // One synthesis. The default calls the speech client of the line's language.
    using Synthesize = std::function<audio_generation_api::SpeechResult(const AudioLine& line, const QString& voice)>;

    explicit BatchAudioGenerationWorker(AudioBatchInput input, QObject* parent = nullptr);

    // Any thread: the run stops before its next line.
    void cancel() { cancel_requested_ = true; }
    // Before start() only.
    void set_synthesize(Synthesize synthesize) { synthesize_ = std::move(synthesize); }

    const std::vector<AudioLine>& lines() const { return input_.lines; }
    const QString& storyboard_path() const { return input_.storyboard_path; }
    // One per line, in order (a line a cancel kept from starting too);
    // complete once `batch_finished` came.
    const std::vector<BatchItemResult>& item_results() const { return item_results_; }

signals:
    // Before each line; `current` counts from 1.
    void progress(int current, int total, const QString& message);
    // The line at `position` of lines() was written to `path`.
    void audio_generated(int position, const QString& path);
    void item_result(int position, const QString& name, bool ok, const QString& message);
    // The run stopped on the cancel flag; batch_finished follows.
    void canceled();
    void batch_finished(int success, int skipped, int error);

protected:
    void run() override;

private:
    audio_generation_api::SpeechResult synthesize(const AudioLine& line, const QString& voice) const;
    void record(int position, const QString& name, BatchOutcome outcome, const QString& message);

    AudioBatchInput input_;
    Synthesize synthesize_;
    std::atomic_bool cancel_requested_{false};
    std::vector<BatchItemResult> item_results_;
};

}  // namespace cq
