// The dialogue audio batch of the open storyboard (生成 → 批量生成视频/音频 →
// 批量生成台词音频, and the shot list's 批量生成 menu). GUI thread only.
#pragma once

namespace cq {

class ViewHost;

// Checks the storyboard, asks for the selection and starts the run.
void start_audio_batch(ViewHost& host);
// Cancels every audio batch still running and waits for it (window close).
void cancel_audio_batches();

}  // namespace cq
