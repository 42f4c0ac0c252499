#include "gateway/media_common.h"

#include "data/secret_mask.h"
#include "gateway/video_generation_api.h"
#include "media_fixture.h"
#include "support/qstring_print.h"

#include <QDir>

#include <gtest/gtest.h>

using cq::sim::Reply;
using namespace std::chrono_literals;

namespace cq::test {
namespace {

class Downloads : public MediaTest {
protected:
    // A download of the stand-in's `path` into `target`, bounded by `max_bytes`,
    // that keeps whatever arrived.
    std::pair<bool, QString> fetch(const std::string& path, const QString& target, qint64 max_bytes)
    {
        media_common::DownloadSpec desc;
        desc.fn = QStringLiteral("download_video");
        desc.api_name = QStringLiteral("视频下载");
        desc.noun = QStringLiteral("视频");
        desc.url = base() + qstr(path);
        desc.given_path = desc.save_path = target;
        desc.timeout = 5;
        desc.max_retries = 2;
        desc.max_bytes = max_bytes;
        desc.accept = [](const QString&, qint64, const QString&) { return media_common::DownloadBody{}; };
        return media_common::download_with_retries(desc, *media_common::media_logger("mintway_video_api"));
    }

    // Files of the target's folder: a download leaves no part file behind.
    QStringList folder_files() const { return QDir(dir.file("out")).entryList(QDir::Files, QDir::Name); }
};

// The body streams into a part file beside the target and replaces it only
// when complete and within the kind's cap; a failed download leaves the
// earlier file as it was and nothing else.
TEST_F(Downloads, BodiesStreamToAPartFileAndReplaceTheTargetOnlyWhenComplete)
{
    constexpr qint64 MB = 1024 * 1024;
    const QString target = dir.file("out/1-1.mp4");
    write_bytes(target, "EARLIER");
    const struct {
        const char* name;
        Reply reply;
        bool ok;
        QString message;
        QByteArray content;  // of the target afterwards
    } cases[] = {
        {"over the cap", Reply::filled(3 * MB, 'v', "video/mp4"), false,
         QStringLiteral("下载视频失败: 回复内容超过 2 MB 的上限，已停止接收"), "EARLIER"},
        {"broken off", Reply::bytes(std::string(4000, 'v'), "video/mp4").broken(), false, QString(), "EARLIER"},
        {"complete", Reply::bytes("NEWVIDEO", "video/mp4"), true, target, "NEWVIDEO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.enqueue("GET", "/clip", c.reply, 2);
        const auto [ok, message] = fetch("/clip", target, 2 * MB);
        EXPECT_EQ(ok, c.ok);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_EQ(read_bytes(target), c.content);
        EXPECT_EQ(folder_files(), QStringList({QStringLiteral("1-1.mp4")}));
        sim.reset();
    }
}

// A result's address is often signed: the journal and the log keep where it
// pointed, never its signature.
TEST_F(Downloads, SignedAddressesStayOutOfTheJournalAndTheLog)
{
    reset_loggers();  // open the log in this test's program folder
    const std::string query = "?X-Amz-Credential=AKIDEXAMPLE%2F20260101&X-Amz-Signature=0badc0ffee0badc0ffee7777";
    const auto [ok, saved] =
        video_generation_api::download_video(base() + qstr("/media/clip.mp4" + query), dir.file("out/1.mp4"));
    EXPECT_TRUE(ok) << saved.toStdString();
    reset_loggers();

    const QString log = read_text(dir.file("logs/api_calls.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("/media/clip.mp4?X-Amz-Credential=***0101&X-Amz-Signature=***7777")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("0badc0ffee"))) << log.toStdString();
    for (const Json& entry : entries_of("视频下载")) {
        EXPECT_EQ(entry["url"], ss(base()) + "/media/clip.mp4?X-Amz-Credential=***0101&X-Amz-Signature=***7777");
    }
    EXPECT_FALSE(journal_lines().join().contains("0badc0ffee"));
}

}  // namespace
}  // namespace cq::test
