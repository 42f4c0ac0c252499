// Still frames from the end of a shot's video, offered as the next shot's
// tail-frame reference: one JPEG every `interval_seconds`, from the last
// frame back towards the start, written into one folder.
//
// Frame files are named "{prefix}ref_frame_{ms:08d}ms.jpg". The prefix names
// the source (shot and video, see tail_frame_name_prefix), so frames pulled
// from another shot's video never replace a file that a shot already uses
// as its tail frame or first frame. Runs on any thread; the decode blocks
// (a frame every half second of a minute's clip takes seconds: the window
// runs it on a worker).
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace cq {

// "{shot id}_{video file name without extension}_", each part made safe for
// a file name; a shot without an id is "Shot_{position + 1}".
QString tail_frame_name_prefix(const QString& shot_id, int shot_position, const QString& video_path);

// The frames written, in extraction order (newest first); empty when the
// video cannot be opened or reports no frames or no frame rate. An unreadable
// frame, or one that cannot be written, is left out. `progress`, when given,
// hears (frames done, frames in all) after each frame; `cancel`, once set,
// ends the run before its next frame with the frames written so far.
QStringList extract_tail_frames(const QString& video_path, const QString& output_dir, double interval_seconds = 0.5,
                                const QString& name_prefix = QString(),
                                const std::function<void(int done, int total)>& progress = {},
                                const std::atomic_bool* cancel = nullptr);

// The frame step of an interval: the nearest whole number of frames (halves
// to even), at least 1.
int tail_frame_step(double fps, double interval_seconds);

}  // namespace cq
