// Which shots of a storyboard still lack their media: a first frame
// (`img_file_path`) or a video (`ch_video_file_path`) counts as missing when
// its stored path does not name an existing regular file right now. The disk
// is asked afresh at every call.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <vector>

namespace cq {

inline const QString MISSING_TYPE_IMAGE = QStringLiteral("首帧图片");
inline const QString MISSING_TYPE_VIDEO = QStringLiteral("视频片段");
inline const QString MISSING_PATH_UNSET = QStringLiteral("（未设置路径）");

struct MissingItem {
    QString shot_id;  // the shot's `storyboard`, or "-"
    QString type;     // MISSING_TYPE_IMAGE or MISSING_TYPE_VIDEO
    QString path;     // the stored path, or MISSING_PATH_UNSET
};

struct MissingCounts {
    int images = 0;
    int videos = 0;
};

// The storyboard document is an object holding `shots`; a null document or
// one without `shots` has nothing missing.
MissingCounts count_missing_media(const Json* storyboard);

// The counts of the open storyboard kept up to date as it changes: counted
// whole (on all cores) when the list changes shape or is replaced, and only
// for the rows an edit touched otherwise, so typing in a long storyboard
// does not ask the disk about every shot.
class MissingMediaTally {
public:
    void recount(const Json* storyboard);
    // Rows first..last were edited; rows past the list are ignored. A list
    // whose length differs from the last count is counted whole.
    void update_rows(const Json* storyboard, int first, int last);
    MissingCounts counts() const { return counts_; }

private:
    std::vector<unsigned char> flags_;  // per row: 1 image missing, 2 video missing
    MissingCounts counts_;
};

// Shot by shot in list order; a shot missing both gives its image item first.
std::vector<MissingItem> collect_missing_items(const Json* storyboard);

// "共缺失 {n} 项：首帧图片 {img} 个，视频片段 {video} 个。"
QString missing_summary_text(const std::vector<MissingItem>& items);

}  // namespace cq
