/*
 * Finds the shots of a storyboard whose image or video file is not on disk and reports them as
 * totals, as totals kept row by row, or as a list for display. Every route gets its rows from the
 * same lookup of `shots` and asks the same question of each stored path, so the totals and the
 * list follow one rule. The tally keeps one flag byte per row next to its totals, which lets an
 * edited row be taken out and counted again without visiting the others.
 */
#include "workspace/missing_media.h"

#include "data/parallel.h"
#include "data/path_utils.h"

#include <algorithm>
#include <atomic>

namespace cq {
namespace {

// The result points into `storyboard`, so it holds only while that document lives and its list is
// not replaced. Null covers a null document, one that is not an object, and a `shots` that is
// absent or not an array.
const Json* shot_list(const Json* storyboard)
{
    if (!storyboard || !storyboard->is_object())
        return nullptr;
    const auto it = storyboard->find("shots");
    if (it == storyboard->end() || !it->is_array())
        return nullptr;
    return &*it;
}

QString stored_path(const Json& shot, const char* key)
{
    return json_str(shot, key);
}

const char* const IMAGE_KEY = "img_file_path";
const char* const VIDEO_KEY = "ch_video_file_path";

bool media_missing(const Json& shot, const char* key)
{
    return !is_file_path_valid(stored_path(shot, key));
}

// Calls `visit(shot, image_missing, video_missing)` for every shot.
template <class F>
void for_each_shot(const Json* storyboard, F&& visit)
{
    const Json* shots = shot_list(storyboard);
    if (!shots)
        return;
    for (const Json& shot : *shots) {
        visit(shot, media_missing(shot, IMAGE_KEY), media_missing(shot, VIDEO_KEY));
    }
}

}  // namespace

// Counted after every commit: thousands of file checks, split across cores.
MissingCounts count_missing_media(const Json* storyboard)
{
    const Json* shots = shot_list(storyboard);
    if (!shots)
        return {};
    std::atomic<int> images{0};
    std::atomic<int> videos{0};
    // Each range counts into its own local totals and adds them to the atomics once at its end, so
    // threads do not contend for every shot. The totals are read right after the call, which
    // therefore has to return only when all ranges are done.
    for_each_range(shots->size(), 256, [&](size_t begin, size_t end) {
        MissingCounts counts;
        for (size_t i = begin; i < end; ++i) {
            const Json& shot = (*shots)[i];
            counts.images += media_missing(shot, IMAGE_KEY) ? 1 : 0;
            counts.videos += media_missing(shot, VIDEO_KEY) ? 1 : 0;
        }
        images += counts.images;
        videos += counts.videos;
    });
    return MissingCounts{images.load(), videos.load()};
}

namespace {

unsigned char missing_flags(const Json& shot)
{
    return static_cast<unsigned char>((media_missing(shot, IMAGE_KEY) ? 1 : 0) |
                                      (media_missing(shot, VIDEO_KEY) ? 2 : 0));
}

}  // namespace

void MissingMediaTally::recount(const Json* storyboard)
{
    const Json* shots = shot_list(storyboard);
    // Sized before the ranges start, so they only write into existing elements. Each row has a
    // byte of its own, so threads on different rows do not touch the same memory.
    flags_.assign(shots ? shots->size() : 0, 0);
    if (shots) {
        for_each_range(shots->size(), 256, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                flags_[i] = missing_flags((*shots)[i]);
        });
    }
    counts_ = {};
    for (const unsigned char f : flags_) {
        counts_.images += f & 1 ? 1 : 0;
        counts_.videos += f & 2 ? 1 : 0;
    }
}

void MissingMediaTally::update_rows(const Json* storyboard, int first, int last)
{
    const Json* shots = shot_list(storyboard);
    // Only the length is compared: a list replaced by another of equal length needs a recount from
    // the caller.
    if (!shots || shots->size() != flags_.size()) {
        recount(storyboard);
        return;
    }
    // Clips to the last row. An empty list gives -1, and the loop does not run.
    const int end = std::min(last, static_cast<int>(flags_.size()) - 1);
    for (int row = std::max(first, 0); row <= end; ++row) {
        unsigned char& f = flags_[static_cast<size_t>(row)];
        // The old flags leave the totals before the new ones enter. A row going from 3 (both
        // missing) to 2 (video missing) takes one off each total and gives the video back, so only
        // the image total drops.
        counts_.images -= f & 1 ? 1 : 0;
        counts_.videos -= f & 2 ? 1 : 0;
        f = missing_flags((*shots)[static_cast<size_t>(row)]);
        counts_.images += f & 1 ? 1 : 0;
        counts_.videos += f & 2 ? 1 : 0;
    }
}

std::vector<MissingItem> collect_missing_items(const Json* storyboard)
{
    std::vector<MissingItem> items;
    for_each_shot(storyboard, [&](const Json& shot, bool image_missing, bool video_missing) {
        const Json* id = json_find(shot, "storyboard");
        // An id that is absent or falsy, such as an empty text, shows as "-".
        const QString shot_id = id && json_truthy(*id) ? value_str(*id) : QStringLiteral("-");
        const auto item = [&](const QString& type, const char* key) {
            const QString path = stored_path(shot, key);
            return MissingItem{shot_id, type, path.isEmpty() ? MISSING_PATH_UNSET : path};
        };
        if (image_missing)
            items.push_back(item(MISSING_TYPE_IMAGE, IMAGE_KEY));
        if (video_missing)
            items.push_back(item(MISSING_TYPE_VIDEO, VIDEO_KEY));
    });
    return items;
}

QString missing_summary_text(const std::vector<MissingItem>& items)
{
    int images = 0;
    int videos = 0;
    for (const auto& item : items) {
        images += item.type == MISSING_TYPE_IMAGE ? 1 : 0;
        videos += item.type == MISSING_TYPE_VIDEO ? 1 : 0;
    }
    return QStringLiteral("共缺失 %1 项：首帧图片 %2 个，视频片段 %3 个。")
        .arg(static_cast<int>(items.size()))
        .arg(images)
        .arg(videos);
}

}  // namespace cq
