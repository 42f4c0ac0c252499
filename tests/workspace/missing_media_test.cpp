/*
 * Checks when a shot counts as lacking its first frame or its video, against real files in a
 * temporary folder. The count and the item list are run on the same storyboards, so their totals
 * have to agree: two images and three videos give five items. Documents without usable shots must
 * give zeros and an empty list, and the summary text is checked separately on items built by hand.
 */
#include "workspace/missing_media.h"

#include "support/test_utils.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using cq::Json;
using cq::MissingItem;

// Joins the three fields of an item into one string, so a single list comparison covers the
// fields, the number of items and their order.
QStringList describe(const std::vector<MissingItem>& items)
{
    QStringList out;
    for (const auto& item : items)
        out.append(item.shot_id + QLatin1Char('|') + item.type + QLatin1Char('|') + item.path);
    return out;
}

class MissingMediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = dir_.file(QStringLiteral("a.jpg"));
        video_ = dir_.file(QStringLiteral("a.mp4"));
        cq::test::write_bytes(image_, "jpg");
        cq::test::write_bytes(video_, "mp4");
        // A directory exists on disk but is no media file, which is what shot 1-02 relies on to be
        // reported as missing.
        folder_ = dir_.file(QStringLiteral("folder"));
        QDir().mkpath(folder_);
        gone_ = dir_.file(QStringLiteral("gone.mp4"));
    }
    std::string s(const QString& q) const { return q.toStdString(); }

    cq::test::TempDir dir_;
    QString image_, video_, folder_, gone_;
};

TEST_F(MissingMediaTest, CountsAndListsShotsLackingAFirstFrameOrAVideo)
{
    // Each shot varies one thing. The fourth has no storyboard id and the fifth an empty one, and
    // both are listed as "-". The last has a missing video_file_path but is complete, because its
    // ch_video_file_path exists.
    const Json storyboard = {
        {"shots",
         {
             {{"storyboard", "1-01"}, {"img_file_path", s(image_)}, {"ch_video_file_path", s(video_)}},
             {{"storyboard", "1-02"}, {"img_file_path", s(folder_)}, {"ch_video_file_path", s(video_)}},
             {{"storyboard", "1-03"}, {"img_file_path", s(image_)}, {"ch_video_file_path", ""}},
             {{"img_file_path", s(gone_)}, {"ch_video_file_path", s(gone_)}},
             {{"storyboard", ""}, {"img_file_path", s(image_)}},
             {{"storyboard", 7},
              {"img_file_path", s(image_)},
              {"ch_video_file_path", s(video_)},
              {"video_file_path", s(gone_)}},
         }},
    };
    const cq::MissingCounts counts = cq::count_missing_media(&storyboard);
    // The folder in 1-02 and the absent file of the shot without an id.
    EXPECT_EQ(counts.images, 2);
    // The empty path in 1-03, the absent file, and the shot that has no video key at all.
    EXPECT_EQ(counts.videos, 3);

    const QString unset = QStringLiteral("（未设置路径）");
    EXPECT_EQ(describe(cq::collect_missing_items(&storyboard)),
              QStringList({QStringLiteral("1-02|首帧图片|") + folder_, QStringLiteral("1-03|视频片段|") + unset,
                           QStringLiteral("-|首帧图片|") + gone_, QStringLiteral("-|视频片段|") + gone_,
                           QStringLiteral("-|视频片段|") + unset}));
}

TEST_F(MissingMediaTest, NothingIsMissingWithoutShots)
{
    const Json no_shots = {{"scenes", Json::array()}};
    const Json not_a_list = {{"shots", "x"}};
    const Json empty = {{"shots", Json::array()}};
    // The cast is needed because a bare nullptr has a type of its own, and the list could not be
    // deduced as pointers to Json.
    for (const Json* doc : {static_cast<const Json*>(nullptr), &no_shots, &not_a_list, &empty}) {
        const cq::MissingCounts counts = cq::count_missing_media(doc);
        EXPECT_EQ(counts.images, 0);
        EXPECT_EQ(counts.videos, 0);
        EXPECT_TRUE(cq::collect_missing_items(doc).empty());
    }
}

TEST(MissingMedia, SummaryCountsEachType)
{
    EXPECT_EQ(cq::missing_summary_text({}), QStringLiteral("共缺失 0 项：首帧图片 0 个，视频片段 0 个。"));
    const std::vector<MissingItem> items = {{QStringLiteral("1"), cq::MISSING_TYPE_IMAGE, QStringLiteral("a")},
                                            {QStringLiteral("1"), cq::MISSING_TYPE_VIDEO, QStringLiteral("b")},
                                            {QStringLiteral("2"), cq::MISSING_TYPE_VIDEO, QStringLiteral("c")}};
    EXPECT_EQ(cq::missing_summary_text(items), QStringLiteral("共缺失 3 项：首帧图片 1 个，视频片段 2 个。"));
}

}  // namespace
