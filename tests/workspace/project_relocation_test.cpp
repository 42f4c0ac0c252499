/*
 * Checks how a project that was moved finds its files again. The folder its paths were written in
 * is worked out from files that now exist under the project folder, and stored paths are then
 * rewritten to the new place where a file is found. The disk is a set of path strings behind a
 * callback, which lets POSIX and Windows rules be tested on one machine and the number of lookups
 * be counted. The last tests run the whole relocation on a project with its documents and limit
 * how often it may ask the disk.
 */
#include "workspace/project_relocation.h"

#include "support/qstring_print.h"

#include <QSet>

#include <gtest/gtest.h>

#include <atomic>

namespace cq::test {
namespace {

namespace pr = project_relocation;

const PathRule POSIX{PathStyle::Posix, FileNameCase::Sensitive};
const PathRule WINDOWS{PathStyle::Windows, FileNameCase::Insensitive};

// The files on a made-up disk.
struct Disk {
    QSet<QString> files;
    // Counts lookups over the life of the object, whichever callback made them.
    int asked = 0;
    // The callback holds a pointer to this Disk, so the Disk must outlive it. Lookup is by exact
    // text: a path asked for with other separators or letter case is not found.
    pr::FileExists exists()
    {
        return [this](const QString& p) {
            ++asked;
            return files.contains(p);
        };
    }
};

// A path votes for a folder when the rest of it exists under the new one. "/old/雨夜/首帧图片/1-02.jpg"
// matches at two levels and so speaks for both "/old/雨夜/首帧图片" and "/old/雨夜"; 1-01.jpg matches only
// for the latter and decides it. Alone, the tie goes to the longer match. An empty result means
// that nothing needs to move.
TEST(ProjectRelocation, WhichFolderThePathsWereWrittenIn)
{
    Disk disk;
    disk.files = {"/new/雨夜/首帧图片/1-01.jpg", "/new/雨夜/视频片段/01_ch_01.mp4", "/new/雨夜/剧本.md",
                  // A file of the same name one level up would point at the wrong folder alone.
                  "/new/雨夜/1-02.jpg", "/new/雨夜/首帧图片/1-02.jpg"};
    const struct {
        const char* what;
        QStringList paths;
        QString old_folder;
    } cases[] = {
        {"a moved project",
         {"/old/雨夜/首帧图片/1-01.jpg", "/old/雨夜/视频片段/01_ch_01.mp4", "/old/雨夜/剧本.md"},
         "/old/雨夜"},
        {"outvoting a file that is also one level up",
         {"/old/雨夜/首帧图片/1-02.jpg", "/old/雨夜/首帧图片/1-01.jpg"},
         "/old/雨夜"},
        {"one path matching at two levels: the longer match", {"/old/雨夜/首帧图片/1-02.jpg"}, "/old/雨夜"},
        {"stray files elsewhere do not count",
         {"/lib/人物/张三.jpg", "/old/雨夜/剧本.md", "/old/雨夜/视频片段/01_ch_01.mp4"},
         "/old/雨夜"},
        {"paths inside the project folder", {"/new/雨夜/首帧图片/1-01.jpg", "/new/雨夜/剧本.md"}, ""},
        {"nothing there under the project folder", {"/old/雨夜/首帧图片/9-99.jpg"}, ""},
        {"relative texts are no paths", {"首帧图片/1-01.jpg", "剧本.md"}, ""},
        {"no paths", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pr::find_old_folder(c.paths, "/new/雨夜", disk.exists(), POSIX), c.old_folder);
    }
    // The folder the project sits in, or one above it, is never the old one.
    disk.files = {"/new/雨夜/new/雨夜/x.jpg", "/new/雨夜/x.jpg"};
    // "/new/x.jpg" would point at "/new", which holds the project itself, and is ruled out.
    // "/new/雨夜x" merely begins with the same characters; it is a sibling folder and remains a
    // valid answer.
    EXPECT_EQ(pr::find_old_folder({"/new/x.jpg", "/new/雨夜x/x.jpg"}, "/new/雨夜", disk.exists(), POSIX), "/new/雨夜x");
}

TEST(ProjectRelocation, WindowsPathsCompareWithoutLetterCase)
{
    Disk disk;
    disk.files = {"D:\\作品\\雨夜\\首帧图片\\1-01.jpg", "D:\\作品\\雨夜\\台词音频\\ch_05_李四_走吧.mp3"};
    // The same old folder in two spellings, with different letter case and separators; both have
    // to count for one folder.
    const QStringList paths = {"C:\\Users\\a\\雨夜\\首帧图片\\1-01.jpg",
                               "c:/users/A/雨夜/台词音频/ch_05_李四_走吧.mp3"};
    // The new folder is given with forward slashes while the disk holds backslashes, so the
    // separators must be evened out before the lookup.
    const QString old = pr::find_old_folder(paths, "D:/作品/雨夜", disk.exists(), WINDOWS);
    // Lowered before comparing, because either spelling of the folder is an acceptable answer.
    EXPECT_EQ(old.toLower(), QStringLiteral("c:\\users\\a\\雨夜"));
    EXPECT_EQ(pr::relocated_path(paths[1], old, "D:\\作品\\雨夜", disk.exists(), WINDOWS),
              "D:\\作品\\雨夜\\台词音频\\ch_05_李四_走吧.mp3");
    // An empty result means that the path has no new place: "雨夜2" is a different folder from "雨夜".
    EXPECT_EQ(pr::relocated_path("C:\\Users\\a\\雨夜2\\x.jpg", old, "D:\\作品\\雨夜", disk.exists(), WINDOWS), "");
    // Another share is another place.
    EXPECT_EQ(
        pr::find_old_folder({"\\\\nas\\share\\雨夜\\首帧图片\\1-01.jpg"}, "D:\\作品\\雨夜", disk.exists(), WINDOWS),
        "\\\\nas\\share\\雨夜");
}

TEST(ProjectRelocation, ThePathsOfAllFourKindsAndTheScreenplayFollowTheProject)
{
    Disk disk;
    const QString here = "/new/雨夜";
    for (const char* f : {"剧本.md", "首帧图片/1-01.jpg", "视频片段/01_ch_01.mp4", "台词音频/ch_01_旁白_夜.mp3",
                          "台词音频/ch_01_李四_走吧.mp3", "参考/门.jpg", "场景全景图/客栈.jpg",
                          "场景机位图/客栈_A1.jpg", "人物/林.jpg", "物品/伞.jpg"})
        disk.files.insert(here + "/" + QString::fromUtf8(f));
    // Half moved on purpose: the storyboard entry already names the new folder, and only the
    // script entry still has to follow.
    Json project = {{"project_name", "雨夜"},
                    {"files", {{"storyboard", "/new/雨夜/分镜.json"}, {"script", "/old/雨夜/剧本.md"}}}};
    // Covers paths at the top of a shot, in a nested list, as plain strings in an array and in an
    // object beside them. The prompt begins with an old path but is a sentence as a whole, so it
    // must not be rewritten.
    Json shots = Json::parse(R"([{
        "storyboard": "1-01", "img_prompt": "/old/雨夜/首帧图片/1-01.jpg 不是路径，是一句话\n第二行",
        "img_file_path": "/old/雨夜/首帧图片/1-01.jpg",
        "ch_video_file_path": "/old/雨夜/视频片段/01_ch_01.mp4",
        "speech_audio_path": "/old/雨夜/台词音频/ch_01_旁白_夜.mp3",
        "ve_speech_list": [{"speaker": "李四", "ch_speech_audio_path": "/old/雨夜/台词音频/ch_01_李四_走吧.mp3"}],
        "other_reference_images": ["/old/雨夜/参考/门.jpg", {"name": "门", "path": "/old/雨夜/参考/门.jpg"}],
        "tail_frame": "/old/雨夜/尾帧/没有复制过来.jpg",
        "shared": "/lib/通用/雨.jpg"}])");
    Json scenes = Json::parse(R"({"scenes": [{"scene_name": "客栈",
        "whole_view_img_file_path": "/old/雨夜/场景全景图/客栈.jpg",
        "camera_setups": [{"shot_id": "A1", "img_file_path": "/old/雨夜/场景机位图/客栈_A1.jpg"}]}]})");
    Json characters = Json::parse(R"([{"name": "林", "costume_image_file_path": "/old/雨夜/人物/林.jpg"}])");
    Json props = Json::parse(R"({"props": [{"prop_name": "伞", "img_file_path": "/old/雨夜/物品/伞.jpg"}]})");
    Json elsewhere = Json::parse(R"({"props": [{"img_file_path": "/old/雨夜/物品/伞.jpg"}]})");
    const Json elsewhere_before = elsewhere;

    // Each document comes with its kind and its own location, and is changed in place through the
    // pointer. The fourth lies in the old folder, so it must be left alone although its image
    // exists in the new one.
    const pr::Outcome out = pr::relocate_project(project, "/new/雨夜/雨夜.aiproj",
                                                 {{"storyboard", "/new/雨夜/分镜.json", &shots},
                                                  {"scene", "/new/雨夜/资料文件/场景资源.json", &scenes},
                                                  {"character", "/new/雨夜/资料文件/人物资源.json", &characters},
                                                  {"prop", "/old/雨夜/物品资源.json", &elsewhere},
                                                  {"prop", "/new/雨夜/物品资源.json", &props}},
                                                 disk.exists(), POSIX);
    EXPECT_EQ(out.old_folder, "/old/雨夜");
    // Six paths in the shot, two in the scenes, one each for the character and the prop, and the
    // script entry of the project.
    EXPECT_EQ(out.changed, 11);
    EXPECT_TRUE(out.script_changed);
    // A kind is listed once: two prop documents were passed in, and only the one inside the
    // project folder changed.
    EXPECT_EQ(out.changed_kinds, QStringList({"storyboard", "scene", "character", "prop"}));

    EXPECT_EQ(project["files"]["script"], "/new/雨夜/剧本.md");
    EXPECT_EQ(project["files"]["storyboard"], "/new/雨夜/分镜.json");
    const Json& shot = shots[0];
    EXPECT_EQ(shot["img_file_path"], "/new/雨夜/首帧图片/1-01.jpg");
    EXPECT_EQ(shot["ch_video_file_path"], "/new/雨夜/视频片段/01_ch_01.mp4");
    EXPECT_EQ(shot["speech_audio_path"], "/new/雨夜/台词音频/ch_01_旁白_夜.mp3");
    EXPECT_EQ(shot["ve_speech_list"][0]["ch_speech_audio_path"], "/new/雨夜/台词音频/ch_01_李四_走吧.mp3");
    EXPECT_EQ(shot["other_reference_images"], Json::parse(R"(["/new/雨夜/参考/门.jpg",
        {"name": "门", "path": "/new/雨夜/参考/门.jpg"}])"));
    EXPECT_EQ(shot["tail_frame"], "/old/雨夜/尾帧/没有复制过来.jpg");  // no file there: left as it was
    EXPECT_EQ(shot["shared"], "/lib/通用/雨.jpg");
    EXPECT_TRUE(shot["img_prompt"].get<std::string>().rfind("/old/", 0) == 0);
    EXPECT_EQ(scenes["scenes"][0]["whole_view_img_file_path"], "/new/雨夜/场景全景图/客栈.jpg");
    EXPECT_EQ(scenes["scenes"][0]["camera_setups"][0]["img_file_path"], "/new/雨夜/场景机位图/客栈_A1.jpg");
    EXPECT_EQ(characters[0]["costume_image_file_path"], "/new/雨夜/人物/林.jpg");
    EXPECT_EQ(props["props"][0]["img_file_path"], "/new/雨夜/物品/伞.jpg");
    EXPECT_EQ(elsewhere, elsewhere_before);  // a file outside the project folder is not the project's to change

    // Opened again from the same place: nothing more to do.
    const pr::Outcome again = pr::relocate_project(
        project, "/new/雨夜/雨夜.aiproj", {{"storyboard", "/new/雨夜/分镜.json", &shots}}, disk.exists(), POSIX);
    EXPECT_EQ(again.old_folder, "");  // the one path left there names no file here
    EXPECT_EQ(again.changed, 0);
    EXPECT_TRUE(again.changed_kinds.isEmpty());
}

// Opening a project that has not moved must stay cheap however many shots it has. The 2000 paths
// lie inside the project folder and the script is relative, so none of them needs a lookup.
TEST(ProjectRelocation, AProjectWhereItWasWrittenAsksTheDiskNothing)
{
    Disk disk;
    Json shots = Json::array();
    for (int i = 0; i < 2000; ++i)
        shots.push_back(
            Json{{"img_prompt", "雨夜，长街"}, {"img_file_path", "/p/雨夜/首帧图片/" + std::to_string(i) + ".jpg"}});
    Json project = {{"files", {{"script", "剧本.md"}}}};
    const pr::Outcome out = pr::relocate_project(project, "/p/雨夜/雨夜.aiproj",
                                                 {{"storyboard", "/p/雨夜/分镜.json", &shots}}, disk.exists(), POSIX);
    EXPECT_EQ(out.old_folder, "");
    EXPECT_EQ(disk.asked, 0);

    // Paths outside it are looked at in a bounded sample.
    for (int i = 0; i < 2000; ++i)
        shots[static_cast<size_t>(i)]["shared"] = "/lib/图库/" + std::to_string(i) + ".jpg";
    pr::relocate_project(project, "/p/雨夜/雨夜.aiproj", {{"storyboard", "/p/雨夜/分镜.json", &shots}}, disk.exists(),
                         POSIX);
    // The count was still zero before this call, so it measures this call alone. The limit depends
    // on the sample size and not on the number of shots, at two lookups for each sampled path.
    EXPECT_LE(disk.asked, pr::MAX_SAMPLED_PATHS * 2);
}

}  // namespace
}  // namespace cq::test
