// The recent projects in settings store B: newest first, at most five,
// missing files left out.
#include "data/recent_projects.h"
#include "support/test_utils.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

using cq::test::TempDir;

QSettings store_b()
{
    return QSettings(QStringLiteral("Quilframe"), QStringLiteral("Quilframe"));
}

class RecentProjects : public ::testing::Test {
protected:
    void SetUp() override { store_b().clear(); }
    void TearDown() override { store_b().clear(); }

    // Creates the project files and returns their paths.
    QStringList projects(const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names) {
            paths.append(dir_.file(name));
            cq::test::write_text(paths.last(), QStringLiteral("{}"));
        }
        return paths;
    }
    static QVariant stored() { return store_b().value(QStringLiteral("recent_projects")); }

    TempDir dir_;
};

TEST_F(RecentProjects, MissingAndEmptyEntriesAreLeftOutAndTheListIsCutToFive)
{
    QStringList six = projects({"一.aiproj", "二.aiproj", "三.aiproj", "四.aiproj", "五.aiproj", "六.aiproj"});
    QFile::remove(six[2]);
    QStringList with_blank = six;
    with_blank.insert(1, QString());
    store_b().setValue(QStringLiteral("recent_projects"), with_blank);
    EXPECT_EQ(cq::get_recent_projects(), QStringList({six[0], six[1], six[3], six[4], six[5]}));

    QFile::remove(six[5]);
    projects({"七.aiproj", "八.aiproj"});
    store_b().setValue(QStringLiteral("recent_projects"),
                       QStringList({six[0], six[1], six[3], six[4], dir_.file("七.aiproj"), dir_.file("八.aiproj")}));
    EXPECT_EQ(cq::get_recent_projects().size(), cq::MAX_RECENT_PROJECTS);
    EXPECT_EQ(cq::get_recent_projects().last(), dir_.file("七.aiproj"));
}

TEST_F(RecentProjects, ASingleStoredTextIsAOneItemList)
{
    const QString one = projects({"一.aiproj"}).first();
    store_b().setValue(QStringLiteral("recent_projects"), one);
    EXPECT_EQ(cq::get_recent_projects(), QStringList({one}));
    store_b().setValue(QStringLiteral("recent_projects"), QString());
    EXPECT_TRUE(cq::get_recent_projects().isEmpty());
    store_b().remove(QStringLiteral("recent_projects"));
    EXPECT_TRUE(cq::get_recent_projects().isEmpty());
}

TEST_F(RecentProjects, AddingMovesAnEntryToTheFrontWithoutDuplicatingIt)
{
    const QStringList p = projects({"一.aiproj", "二.aiproj", "三.aiproj"});
    for (const QString& path : p)
        cq::add_recent_project(path);
    EXPECT_EQ(cq::get_recent_projects(), QStringList({p[2], p[1], p[0]}));

    cq::add_recent_project(p[1]);  // second in the list
    EXPECT_EQ(cq::get_recent_projects(), QStringList({p[1], p[2], p[0]}));

    // The same file spelled with a stray "." and a trailing blank matches the stored entry.
    cq::add_recent_project(dir_.path() + QStringLiteral("/./一.aiproj "));
    EXPECT_EQ(cq::get_recent_projects(), QStringList({p[0], p[1], p[2]}));

    // A file that is gone drops out on the next add; an empty path changes nothing.
    QFile::remove(p[2]);
    cq::add_recent_project(QString());
    EXPECT_EQ(stored().toStringList(), QStringList({p[0], p[1], p[2]}));
    cq::add_recent_project(p[1]);
    EXPECT_EQ(stored().toStringList(), QStringList({p[1], p[0]}));
}

TEST_F(RecentProjects, AtMostFiveAreKeptNewestFirst)
{
    const QStringList p = projects({"1.aiproj", "2.aiproj", "3.aiproj", "4.aiproj", "5.aiproj", "6.aiproj"});
    for (const QString& path : p)
        cq::add_recent_project(path);
    EXPECT_EQ(stored().toStringList(), QStringList({p[5], p[4], p[3], p[2], p[1]}));
    // Store A is another store.
    EXPECT_FALSE(QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).contains("recent_projects"));
}

}  // namespace
