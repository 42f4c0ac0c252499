/*
 * Runs path functions that take the path style or the desktop as an argument, so Windows, macOS
 * and Posix rules can be checked on one machine. Normalising, file names and stems are driven by
 * tables of text. File validity and the commands that show a file's location are tried on real
 * files in a temporary folder.
 */
#include "data/path_utils.h"
#include "support/test_utils.h"

#include <QDir>

#include <gtest/gtest.h>

using cq::PathStyle;

namespace {

TEST(PathUtils, NormalizeTable)
{
    // Blank input is trimmed and becomes ".", while truly empty input stays empty. A ".." above a
    // root is dropped, so "C:\..\a" gives "C:\a". "C:a\..\..\b" has a drive but no root: the first
    // ".." cancels a, the second has nothing left to cancel and stays, giving "C:..\b". In Posix
    // style exactly two leading slashes are kept, but three shrink to one.
    const struct {
        const char* in;
        PathStyle style;
        const char* out;
    } cases[] = {
        {"", PathStyle::Posix, ""},
        {"  ", PathStyle::Posix, "."},
        {"  ", PathStyle::Windows, "."},
        {" C:/a/./b/../c.jpg ", PathStyle::Windows, "C:\\a\\c.jpg"},
        {"../x", PathStyle::Posix, "../x"},
        {"../x", PathStyle::Windows, "..\\x"},
        {"a//b/", PathStyle::Posix, "a/b"},
        {"/..", PathStyle::Posix, "/"},
        {"//srv/share", PathStyle::Posix, "//srv/share"},
        {"///a", PathStyle::Posix, "/a"},
        {"\\\\server\\share\\dir\\..\\f.png", PathStyle::Windows, "\\\\server\\share\\f.png"},
        {"//server/share/x", PathStyle::Windows, "\\\\server\\share\\x"},
        {"C:\\..\\a", PathStyle::Windows, "C:\\a"},
        {"C:a\\..\\..\\b", PathStyle::Windows, "C:..\\b"},
        {"C:\\", PathStyle::Windows, "C:\\"},
        {"a\\b", PathStyle::Posix, "a\\b"},
        {"\u3000/tmp/图 片.png\u00a0", PathStyle::Posix, "/tmp/图 片.png"},
        // Paths already in their normal form come back as they are; a "."
        // or ".." part anywhere, or a "/" at the end, is still worked out.
        {"/tmp/项目/首帧图片/1-001.jpg", PathStyle::Posix, "/tmp/项目/首帧图片/1-001.jpg"},
        {"/a/.b/..c/...", PathStyle::Posix, "/a/.b/..c/..."},
        {"a", PathStyle::Posix, "a"},
        {"/", PathStyle::Posix, "/"},
        {".", PathStyle::Posix, "."},
        {"/a/b/.", PathStyle::Posix, "/a/b"},
        {"/a/b/..", PathStyle::Posix, "/a"},
        {"a/./b", PathStyle::Posix, "a/b"},
        {"/a/b/", PathStyle::Posix, "/a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::normalize_path(QString::fromUtf8(c.in), c.style), QString::fromUtf8(c.out)) << c.in;
}

TEST(PathUtils, FileNameAndStemFollowTheStyle)
{
    const struct {
        const char* in;
        PathStyle style;
        const char* name;
        const char* stem;
    } cases[] = {
        {"/p/李四.png", PathStyle::Posix, "李四.png", "李四"},
        {"C:\\p\\a.b.jpg", PathStyle::Windows, "a.b.jpg", "a.b"},
        {"C:/p/x.jpg", PathStyle::Windows, "x.jpg", "x"},
        {"a\\b.jpg", PathStyle::Posix, "a\\b.jpg", "a\\b"},  // a backslash is a name character here
        {"/p/.cover", PathStyle::Posix, ".cover", ".cover"},
        {"/p/noext", PathStyle::Posix, "noext", "noext"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf8(c.in);
        // The name is taken from the normalised path but the stem from the raw input, so file_stem
        // must cope with "C:/p/x.jpg" by itself. Only the last extension goes, and a leading dot
        // starts none: "a.b.jpg" gives "a.b", ".cover" stays whole.
        EXPECT_EQ(cq::path_file_name(cq::normalize_path(in, c.style), c.style), QString::fromUtf8(c.name)) << c.in;
        EXPECT_EQ(cq::file_stem(in, c.style), QString::fromUtf8(c.stem)) << c.in;
    }
}

TEST(PathUtils, FileValidity)
{
    cq::test::TempDir tmp;
    const QString file = tmp.file("a.txt");
    cq::test::write_text(file, QStringLiteral("x"));
    EXPECT_TRUE(cq::is_file_path_valid(file));
    EXPECT_FALSE(cq::is_file_path_valid(tmp.path()));
    EXPECT_FALSE(cq::is_file_path_valid(QString()));
    EXPECT_FALSE(cq::is_file_path_valid(tmp.file("missing.txt")));
    // A null character inside the text makes the path invalid, even though the part before it
    // names a real file.
    EXPECT_FALSE(cq::is_file_path_valid(file + QChar(0) + QStringLiteral("x")));
}

TEST(PathUtils, FileLocationCommands)
{
    using cq::DesktopKind;
    cq::test::TempDir tmp;
    const QString file = tmp.file("shot.jpg");
    cq::test::write_text(file, QStringLiteral("x"));

    auto cmd = cq::file_location_command(file, DesktopKind::Windows);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->program, QStringLiteral("explorer"));
    // The switch and the path must stay two separate arguments.
    EXPECT_EQ(cmd->arguments, (QStringList{QStringLiteral("/select,"), file}));

    cmd = cq::file_location_command(file, DesktopKind::MacOS);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->arguments, (QStringList{QStringLiteral("-R"), file}));

    cmd = cq::file_location_command(file, DesktopKind::Other);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->program, QStringLiteral("xdg-open"));
    // Here the argument is the folder, not the file, unlike the two desktops above.
    EXPECT_EQ(cmd->arguments, QStringList{tmp.path()});

    // A deleted file in a folder that is still there opens the folder.
    cmd = cq::file_location_command(tmp.file("gone.jpg"), DesktopKind::Windows);
    ASSERT_TRUE(cmd);
    // An empty program means there is no command to run; the caller finds the target in folder
    // instead.
    EXPECT_TRUE(cmd->program.isEmpty());
    EXPECT_EQ(cmd->folder, tmp.path());

    // No result at all when the folder is missing too, when the path is empty, or when a bare name
    // has no folder part.
    EXPECT_FALSE(cq::file_location_command(tmp.file("no/such/x.jpg"), DesktopKind::Other));
    EXPECT_FALSE(cq::file_location_command(QString(), DesktopKind::Other));
    EXPECT_FALSE(cq::file_location_command(QStringLiteral("bare-name.jpg"), DesktopKind::Other));
}

TEST(PathUtils, Dirname)
{
    EXPECT_EQ(cq::path_dirname(QStringLiteral("/a/b.json")), QStringLiteral("/a"));
    EXPECT_EQ(cq::path_dirname(QStringLiteral("/b.json")), QStringLiteral("/"));
    // Without a slash there is no folder part, so the result is empty rather than ".".
    EXPECT_EQ(cq::path_dirname(QStringLiteral("b.json")), QString());
}

}  // namespace
