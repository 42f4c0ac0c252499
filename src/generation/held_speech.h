// The spoken lines whose synthesis was paid for without a known outcome,
// shared by the single road (生成旁白音频 / 生成台词音频) and the audio batch,
// and kept across a restart in "held_speech_lines.json" in the program folder
// (beside the job list). Speech makes no task, so this list is what keeps a
// line from being paid for twice:
//  - claim records a line before its request leaves (status "sending") and
//    refuses one another road of this process is sending now, or one whose
//    earlier request is unconfirmed, unless the user said to send it again;
//  - settle ends the claim: a line made, or refused by the gateway, leaves
//    the list; one whose answer never came (or could not be read) stays as
//    "unconfirmed", held until the user sends it again on purpose;
//  - a "sending" entry that no road of this process sends (the program ended
//    while it was out) is held as well;
//  - hold_unwritten keeps a line whose sound was made but whose path could
//    not reach its storyboard as the program ended: nothing else would tell
//    the next start that it was paid for;
//  - every change is one read-modify-write under the file's lock with an
//    atomic replace; a file that gives no list is set aside beside it (as the
//    job list does) and the list starts afresh, and the roads say so once
//    (take_set_aside_notice); one that cannot be moved either is left as it
//    is and no line is sent until it can be read.
// A line is known by what it is, never by where it sits: its storyboard
// file, its shot as the shot is known (its passage, org_story_part, else the
// fingerprint of what it shows), narration or dialogue, its speaker,
// language and text.
#pragma once

#include <QString>

#include <vector>

namespace cq::held_speech {

inline const QString HELD_SPEECH_FILE_NAME = QStringLiteral("held_speech_lines.json");

inline const QString STATUS_SENDING = QStringLiteral("sending");
inline const QString STATUS_UNCONFIRMED = QStringLiteral("unconfirmed");
inline const QString STATUS_UNWRITTEN = QStringLiteral("unwritten");

// The list's file in the program folder.
QString held_file_path();

struct HeldLine {
    QString storyboard_path;
    QString passage;      // the shot's org_story_part, trimmed; "" when it has none
    QString fingerprint;  // without a passage, the shot's fingerprint (generation_tasks::shot_fingerprint)
    bool narration = false;
    QString speaker;  // a dialogue line's speaker as its record holds it, trimmed
    QString language;
    QString text;       // trimmed, as spoken
    QString save_path;  // the file it was to make (for the user's eyes)
};

// Whether two descriptions name one line: their shots by passage where both
// have one, else by fingerprint where both have one; a shot known by
// neither on one side does not tell them apart (a claim errs toward not
// paying twice).
bool same_line(const HeldLine& a, const HeldLine& b);

enum class Claim {
    Sending,     // recorded: the request may leave
    Held,        // an earlier request of it is unconfirmed
    InFlight,    // another road of this process is sending it now
    WriteFailed  // the list could not be read or written: nothing may leave
};

struct ClaimResult {
    Claim claim = Claim::WriteFailed;
    QString error;  // with WriteFailed, the reason
    // With Held: the file an earlier request made whose path never reached
    // the storyboard (hold_unwritten); "" when its outcome is unknown.
    QString made;
};

// Before the request: see above. `resend`: the user said to send a held line again.
ClaimResult claim(const HeldLine& line, bool resend);

// After the answer of a claimed line.
void settle(const HeldLine& line, bool unconfirmed, const QString& message = QString());

// After settle: the line's sound was made (at `line.save_path`), but its path
// could not be written into the storyboard and nothing will write it later
// (the program is ending). Held as "unwritten" with `message`, so the next
// request of the line asks first. False, with the reason logged, when the
// list cannot be written.
bool hold_unwritten(const HeldLine& line, const QString& message);

// For each line, whether it is held: an earlier request of it unconfirmed
// (or left "sending" by a program that ended), not one under way now. One
// read of the file; a file that can be neither read nor set aside holds
// every line.
std::vector<bool> are_held(const std::vector<HeldLine>& lines);
bool is_held(const HeldLine& line);

// Once, after a read found the file giving no list and set it aside: the
// text that names the file, why, and where it went; "" otherwise. Whichever
// road asks first shows it.
QString take_set_aside_notice();

}  // namespace cq::held_speech
