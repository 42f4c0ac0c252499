/*
 * Checks how still frames are taken from the end of a clip. Frame rate and interval give a step in
 * frames, the walk goes back from the last frame by that step, and each frame reached is written
 * as a JPEG named after its time. The test clips give each frame a grey level derived from its
 * index, so a picture can be matched to its name. The remaining tests cover progress and
 * cancelling, unreadable input and the file name prefix.
 */
#include "workspace/tail_frames.h"

#include "support/test_utils.h"
#include "support/video_clip.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

namespace cq::test {
namespace {

// The grey level of a written frame's centre.
int centre_level(const QString& path)
{
    // -1 lies outside the grey range of 0 to 255, which marks an image that did not load.
    const QImage image(path);
    return image.isNull() ? -1 : qGray(image.pixel(image.width() / 2, image.height() / 2));
}

TEST(TailFrames, StepIsTheNearestWholeNumberOfFramesHalvesToEven)
{
    // 25 fps gives 12.5 and rounds to 12, while 27 fps gives 13.5 and rounds to 14; rounding
    // halves up would turn the first into 13. Rates of 1 and 0.5 round to 0 and are raised to 1,
    // since a step of 0 would never move back.
    const struct {
        double fps;
        double interval;
        int step;
    } cases[] = {{30, 0.5, 15}, {25, 0.5, 12}, {24, 0.5, 12}, {27, 0.5, 14}, {1, 0.5, 1}, {0.5, 0.5, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(tail_frame_step(c.fps, c.interval), c.step) << c.fps;
}

TEST(TailFrames, FramesRunFromTheLastOneBackwardsEveryHalfSecond)
{
    // The walk ends before the index would go below 0. At 25 fps the step is 12, so 50 frames give
    // 49, 37, 25, 13 and 1. A clip of one frame still gives that frame.
    const struct {
        double fps;
        int frames;
        std::vector<int> indices;
    } cases[] = {
        // 10 s at 30 fps: frame 299 down to frame 14, twenty files.
        {30, 300, {299, 284, 269, 254, 239, 224, 209, 194, 179, 164, 149, 134, 119, 104, 89, 74, 59, 44, 29, 14}},
        {25, 50, {49, 37, 25, 13, 1}},
        {30, 1, {0}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const QString clip = dir.file(QStringLiteral("clip.avi"));
        ASSERT_TRUE(write_test_clip(clip, c.frames, c.fps));
        const QString out = dir.file(QStringLiteral("尾帧参考图"));
        const QStringList paths = extract_tail_frames(clip, out, 0.5, QStringLiteral("1-02_clip_"));
        // This has to stop the test on a mismatch, because the loop below indexes paths by the
        // expected count.
        ASSERT_EQ(paths.size(), static_cast<int>(c.indices.size())) << c.fps;
        for (size_t i = 0; i < c.indices.size(); ++i) {
            const int index = c.indices[i];
            // Frame 299 at 30 fps is at 9966.67 ms, so its name carries 00009967. The zero padding
            // makes name order match time order.
            const long long ms = std::llround(index / c.fps * 1000.0);
            const QString name = QStringLiteral("1-02_clip_ref_frame_%1ms.jpg").arg(ms, 8, 10, QLatin1Char('0'));
            EXPECT_EQ(QFileInfo(paths[static_cast<int>(i)]).fileName(), name);
            EXPECT_EQ(QFileInfo(paths[static_cast<int>(i)]).absolutePath(), QDir(out).absolutePath());
            // The frame written is the one its name says.
            EXPECT_NEAR(centre_level(paths[static_cast<int>(i)]), clip_frame_level(index), 6) << name.toStdString();
        }
    }
}

// The window counts the frames as they are written and can stop the run:
// a cancel keeps the frames already written and writes no further one.
TEST(TailFrames, ProgressCountsTheFramesAndACancelStopsBeforeTheNext)
{
    TempDir dir;
    const QString clip = dir.file(QStringLiteral("clip.avi"));
    ASSERT_TRUE(write_test_clip(clip, 300, 30));  // twenty frames
    // The callback counts from 1, so 0 never matches and never cancels. Cancelling at 20 comes
    // after the last frame and changes nothing.
    const struct {
        int cancel_after;  // 0: never
        int written;
    } cases[] = {{0, 20}, {3, 3}, {20, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancel_after);
        // File names depend on the clip and not on the case, so a shared folder would mix the
        // counts of the runs.
        const QString out = dir.file(QStringLiteral("out_%1").arg(c.cancel_after));
        std::atomic_bool cancel{false};
        std::vector<std::pair<int, int>> heard;
        const QStringList paths = extract_tail_frames(
            clip, out, 0.5, QString(),
            [&](int done, int total) {
                // The call that sets the flag is recorded too, so a cancel at 3 leaves three
                // entries and three files.
                heard.emplace_back(done, total);
                if (done == c.cancel_after)
                    cancel = true;
            },
            &cancel);
        EXPECT_EQ(paths.size(), c.written);
        EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), c.written);
        // The total stays at 20 even in a cancelled run; only the number of calls shrinks.
        ASSERT_EQ(heard.size(), static_cast<size_t>(c.written));
        for (size_t i = 0; i < heard.size(); ++i)
            EXPECT_EQ(heard[i], std::make_pair(static_cast<int>(i) + 1, 20));
    }
}

TEST(TailFrames, ClipsThatCannotBeReadGiveNoFrames)
{
    TempDir dir;
    const QString not_video = dir.file(QStringLiteral("notes.avi"));
    write_text(not_video, QStringLiteral("这不是视频"));
    const QString out = dir.file(QStringLiteral("out"));
    EXPECT_TRUE(extract_tail_frames(not_video, out).isEmpty());
    EXPECT_TRUE(extract_tail_frames(dir.file(QStringLiteral("missing.mp4")), out).isEmpty());
    // The listing is empty whether the folder was never made or was made and left bare, so both
    // pass.
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
}

TEST(TailFrames, NamePrefixNamesTheSourceShotAndVideoSafely)
{
    // The prefix is the shot id, then the video's base name, each followed by an underscore.
    // Slashes and colons become underscores. An empty id falls back to the row counted from 1, so
    // row 2 gives Shot_3. Names made only of dots count as empty too, which yields Shot_1 and
    // video.
    EXPECT_EQ(tail_frame_name_prefix(QStringLiteral("1-02"), 1, QStringLiteral("/p/视频片段/02_ch_01_x.mp4")),
              QStringLiteral("1-02_02_ch_01_x_"));
    EXPECT_EQ(tail_frame_name_prefix(QStringLiteral("a/b:c"), 0, QStringLiteral("/p/v.mp4")),
              QStringLiteral("a_b_c_v_"));
    EXPECT_EQ(tail_frame_name_prefix(QString(), 2, QStringLiteral("/p/v.mp4")), QStringLiteral("Shot_3_v_"));
    EXPECT_EQ(tail_frame_name_prefix(QStringLiteral(".."), 0, QStringLiteral("/p/...mp4")),
              QStringLiteral("Shot_1_video_"));
}

}  // namespace
}  // namespace cq::test
