// The rules of the file-path check: formats, conversion, which values are
// paths, the walk with its locations and record ids, and the check that
// converts a document in place.
#include "workspace/path_check.h"

#include "support/test_utils.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using cq::Json;

const QString WINDOWS = QStringLiteral("windows");
const QString LINUX = QStringLiteral("linux");

// The first separator decides when both kinds occur: "C:\a/b.jpg" is Windows and "a/b\c.jpg" is
// Linux. A name without a separator takes the system default, while an empty string or a value
// that is no string has no format.
TEST(PathCheckTest, AFormatIsToldByTheOnlyOrFirstSeparator)
{
    struct Case {
        Json value;
        QString system_default;
        std::optional<QString> expected;
    } cases[] = {
        {Json("C:\\片段\\a.jpg"), LINUX, WINDOWS},
        {Json("/home/u/a.jpg"), WINDOWS, LINUX},
        {Json("C:\\a/b.jpg"), LINUX, WINDOWS},
        {Json("a/b\\c.jpg"), WINDOWS, LINUX},
        {Json("a.jpg"), LINUX, LINUX},
        {Json("a.jpg"), WINDOWS, WINDOWS},
        {Json(""), LINUX, std::nullopt},
        {Json(5), LINUX, std::nullopt},
        {Json(nullptr), LINUX, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(cq::get_path_format(c.value, c.system_default), c.expected);
    }
}

// The target name is matched without letter case, and an unknown one such as "mac" returns the
// value untouched. The text is not interpreted, so even the slashes of a URL are turned.
TEST(PathCheckTest, ConversionTurnsEverySeparatorAndNothingElse)
{
    struct Case {
        Json value;
        QString target;
        Json expected;
    } cases[] = {
        {Json("C:/a/b.jpg"), WINDOWS, Json("C:\\a\\b.jpg")},
        {Json("C:\\a/b.jpg"), QStringLiteral("LINUX"), Json("C:/a/b.jpg")},
        {Json("http://x/y.jpg"), WINDOWS, Json("http:\\\\x\\y.jpg")},
        {Json("C:\\a\\b.jpg"), QStringLiteral("mac"), Json("C:\\a\\b.jpg")},
        {Json(""), WINDOWS, Json("")},
        {Json(7), LINUX, Json(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump() + " -> " + c.target.toStdString());
        EXPECT_EQ(cq::convert_path_format(c.value, c.target), c.expected);
    }
}

TEST(PathCheckTest, PathLikeValuesAndKeys)
{
    // The slash and 4095 letters make 4096 characters, the longest text still accepted as a path;
    // one more letter in the table below tips it over.
    const std::string long_path = "/" + std::string(4095, 'a');
    struct Case {
        Json value;
        bool expected;
    } values[] = {
        {Json("a.jpg"), true},          {Json("a/b"), true},         {Json("C:"), true},
        {Json("镜头一"), false},        {Json(""), false},           {Json(long_path), true},
        {Json(long_path + "a"), false}, {Json("a/b\nc.jpg"), false}, {Json("  a.jpg\n"), true},
        {Json("一句话。结束."), true},  {Json(3.5), false},
    };
    for (const Case& c : values) {
        SCOPED_TRACE(c.value.dump().substr(0, 40));
        EXPECT_EQ(cq::looks_like_path(c.value), c.expected);
    }
    // A key with "prompt" in it is refused even when it also contains "img" or "image", and letter
    // case does not matter.
    const std::pair<const char*, bool> keys[] = {
        {"img_file_path", true}, {"final_img_prompt", false}, {"Video", true},      {"name", false},
        {"sound_effect", true},  {"PromptImage", false},      {"output_dir", true}, {"costume_image_file_path", true},
    };
    for (const auto& [key, expected] : keys)
        EXPECT_EQ(cq::is_suspected_path_key(QString::fromLatin1(key)), expected) << key;
}

TEST(PathCheckTest, TheWalkReportsLocationsAndTheIdOfTheRecordHoldingEachPath)
{
    // Some entries must stay out of the result: the prompt and ch_speech both hold text that could
    // pass for a path, but under keys that do not suggest one. The second shot has a null
    // storyboard and an empty scene_id, so its id has to come from scene_name.
    Json data = {
        {"shots",
         {{{"storyboard", "1-01"},
           {"img_file_path", "C:\\p\\1.jpg"},
           {"final_img_prompt", "C:\\p\\look.jpg"},
           {"ch_speech", "他说.好"},
           {"img_role_list", {{{"role_name", "林"}, {"img_path", "/r/lin.png"}}}},
           {"reference_images", {"refs/a.png", "名字", "b.png"}}},
          {{"storyboard", nullptr}, {"scene_id", ""}, {"scene_name", "客厅"}, {"video_file_path", "v/1.mp4"}}}},
        {"scenes", {{{"scene_id", "S1"}, {"camera_setups", {{{"shot_id", "S1-A"}, {"img_file_path", "c.jpg"}}}}}}},
        {"characters", {{{"name", "林"}, {"img_file_path", "/c/lin.png"}}}},
    };
    QStringList seen;
    // The "-" stands for a path without a record id, as for the character, whose name is not used
    // as one.
    for (const cq::PathItem& item : cq::collect_path_items(data))
        seen.append(QStringLiteral("%1 = %2 @%3").arg(item.json_path, item.value, item.record_id.value_or("-")));
    // Items come in document order, and an array index counts the skipped entries too: "名字" is
    // dropped, yet "b.png" keeps index 2. A nested object without an id of its own reports that of
    // the record around it, and the camera setup reports the scene's S1 rather than its shot_id.
    EXPECT_EQ(seen, QStringList({
                        "root.shots[0].img_file_path = C:\\p\\1.jpg @1-01",
                        "root.shots[0].img_role_list[0].img_path = /r/lin.png @1-01",
                        "root.shots[0].reference_images[0] = refs/a.png @1-01",
                        "root.shots[0].reference_images[2] = b.png @1-01",
                        "root.shots[1].video_file_path = v/1.mp4 @客厅",
                        "root.scenes[0].camera_setups[0].img_file_path = c.jpg @S1",
                        "root.characters[0].img_file_path = /c/lin.png @-",
                    }));
}

class PathConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is cleaned first so that it equals the converted text character for character
        // when the two are compared.
        existing_ = QDir::cleanPath(dir_.file(QStringLiteral("首帧/1.jpg")));
        QDir().mkpath(QFileInfo(existing_).path());
        cq::test::write_bytes(existing_, "jpg");
        windows_form_ = QString(existing_).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    // The second column is the converted form, which can differ from what the document stores when
    // the row is not marked as fixed.
    static QStringList rows(const cq::PathCheckOutcome& outcome)
    {
        QStringList out;
        for (const cq::PathCheckResult& r : outcome.results)
            out.append(QStringLiteral("%1|%2|%3|%4")
                           .arg(r.json_path, r.converted, r.fixed ? "已修正" : "无需修正", r.exists ? "存在" : "缺失"));
        return out;
    }
    std::string s(const QString& q) const { return q.toStdString(); }

    cq::test::TempDir dir_;
    QString existing_;      // a real file, POSIX form
    QString windows_form_;  // the same path written with backslashes
};

TEST_F(PathConversionTest, WindowsPathsBecomePosixAndBackAgain)
{
    // The copy below is converted in place, while this one stays as the reference for the way
    // back.
    const Json original = {{"shots",
                            {{{"storyboard", "1-01"},
                              {"img_file_path", s(windows_form_)},
                              {"ch_video_file_path", "D:\\视频\\1.mp4"},
                              {"audio_path", "/srv/音频/1.mp3"},
                              {"tail_img_file_path", "尾帧.jpg"},
                              {"final_img_prompt", "D:\\不是\\路径.jpg"}}}}};
    Json document = original;

    // Two values change: the real file and the video. The audio path already has forward slashes,
    // and the bare file name has no separator to turn.
    const cq::PathCheckOutcome to_posix = cq::check_document_paths(document, LINUX, LINUX);
    EXPECT_TRUE(to_posix.changed);
    EXPECT_EQ(rows(to_posix), QStringList({
                                  "root.shots[0].img_file_path|" + existing_ + "|已修正|存在",
                                  "root.shots[0].ch_video_file_path|D:/视频/1.mp4|已修正|缺失",
                                  "root.shots[0].audio_path|/srv/音频/1.mp3|无需修正|缺失",
                                  "root.shots[0].tail_img_file_path|尾帧.jpg|无需修正|缺失",
                              }));
    EXPECT_EQ(cq::fixed_count(to_posix.results), 2);
    // Fixed and missing are independent: the video is both, and only the first frame exists on
    // disk.
    EXPECT_EQ(cq::missing_count(to_posix.results), 3);
    const Json& shot = document["shots"][0];
    EXPECT_EQ(shot["img_file_path"], s(existing_));
    EXPECT_EQ(shot["ch_video_file_path"], "D:/视频/1.mp4");
    EXPECT_EQ(shot["final_img_prompt"], "D:\\不是\\路径.jpg");  // prompts are never examined
    EXPECT_EQ(shot["storyboard"], "1-01");

    const cq::PathCheckOutcome to_windows = cq::check_document_paths(document, WINDOWS, LINUX);
    // All three values with separators are turned now, the audio path included; the bare name
    // still does not count.
    EXPECT_EQ(fixed_count(to_windows.results), 3);
    // The way back restores the original except for the audio path. It began with forward slashes,
    // so it ends with backslashes instead of its first form.
    Json expected = original;
    expected["shots"][0]["audio_path"] = "\\srv\\音频\\1.mp3";
    EXPECT_EQ(document, expected);
    // Run again: nothing left to fix, nothing changes.
    const cq::PathCheckOutcome again = cq::check_document_paths(document, WINDOWS, LINUX);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(cq::fixed_count(again.results), 0);
}

// A mixed path is judged by its first separator, so "C:\a/b.jpg" already counts as Windows. The
// result row shows it fully converted, but the document keeps the mixed text; "x/y.png" inside the
// array is rewritten in place.
TEST_F(PathConversionTest, APathWhoseFirstSeparatorMatchesStaysAsStored)
{
    Json document = {{"img_file_path", "C:\\a/b.jpg"}, {"refs", {"x/y.png"}}};
    const cq::PathCheckOutcome outcome = cq::check_document_paths(document, WINDOWS, LINUX);
    EXPECT_EQ(rows(outcome),
              QStringList({"root.img_file_path|C:\\a\\b.jpg|无需修正|缺失", "root.refs[0]|x\\y.png|已修正|缺失"}));
    EXPECT_EQ(document, (Json{{"img_file_path", "C:\\a/b.jpg"}, {"refs", {"x\\y.png"}}}));
}

}  // namespace
