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

// Shot by shot in list order; a shot missing both gives its image item first.
std::vector<MissingItem> collect_missing_items(const Json* storyboard);

// "共缺失 {n} 项：首帧图片 {img} 个，视频片段 {video} 个。"
QString missing_summary_text(const std::vector<MissingItem>& items);

}  // namespace cq
