/*
 * Checks the API log dialog against journal files written into a temporary program directory.
 * Apart from the missing-journal case, a test writes JSON lines, builds the dialog and waits for
 * its background read to end; only then are the table, the name filter and the detail pane
 * compared with the entries. The last test rewrites the journal between refreshes to see which
 * filter choice survives.
 */
#include "account/api_log_viewer.h"

#include "data/app_paths.h"
#include "data/json_text.h"
#include "gateway/api_call_logger.h"
#include "gateway/api_log_reader.h"
#include "support/test_utils.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using cq::Json;

namespace {

using cq::test::u;

class ApiLogViewer : public ::testing::Test {
protected:
    // Replaces the whole journal with one JSON object per line, each closed by a newline. The tail
    // goes in raw, with no newline after it, so a test can leave a half-written last line.
    static void write_journal(const std::vector<Json>& entries, const QByteArray& tail = {})
    {
        QByteArray bytes;
        for (const Json& e : entries)
            bytes += QByteArray::fromStdString(cq::dump_line_form(e)) + '\n';
        cq::test::write_bytes(cq::api_log_path(), bytes + tail);
    }

    static QStringList items(const QComboBox* box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }

    // Reads through the model set on the table, so the texts come in displayed order, after
    // project filter, name filter and sorting.
    static QStringList column(const cq::ApiLogViewerDialog& viewer, int col)
    {
        const QAbstractItemModel* model = viewer.table()->model();
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, col).data().toString();
        return out;
    }

    static int rows(const cq::ApiLogViewerDialog& viewer) { return viewer.table()->model()->rowCount(); }

    // Turns the event loop until the viewer's read of the journal is in.
    static bool loaded(const cq::ApiLogViewerDialog& viewer)
    {
        // qWaitFor gives false on a timeout, so callers assert on it before reading rows.
        return QTest::qWaitFor([&] { return !viewer.loading(); });
    }

    // Must stay declared ahead of program_dir, whose initializer uses its path; destruction runs
    // the other way round, so the override ends before the directory goes.
    cq::test::TempDir dir;
    cq::test::ProgramDirOverride program_dir{dir.path()};
};

// Entries in file order, which is not time order: the 07:00 one comes last. They cover an opening
// and closing line sharing one second, a project path differing only in letter case, an empty
// project path, a foreign project, and an entry without an api_name.
const std::vector<Json>& sample()
{
    static const std::vector<Json> entries = {
        {{"timestamp", "2026-01-01 08:00:00"},
         {"api_name", "MiniMax TTS"},
         {"url", "https://gw/tts"},
         {"status", "请求中"},
         {"message", ""},
         {"project_path", "/work/film/film.aiproj"}},
        {{"timestamp", "2026-01-01 08:00:00"},
         {"api_name", "MiniMax TTS"},
         {"url", "https://gw/tts"},
         {"status", "成功"},
         {"message", "ok"},
         {"duration_ms", 420},
         {"project_path", "/WORK/FILM/film.aiproj"},
         {"request_id", "r1"}},
        {{"timestamp", "2026-01-01 09:00:00"},
         {"api_name", "Mintway-模型列表"},
         {"status", "成功"},
         {"project_path", ""}},
        {{"timestamp", "2026-01-01 10:00:00"},
         {"api_name", "ElevenLabs TTS"},
         {"status", "失败"},
         {"project_path", "/work/other/other.aiproj"}},
        {{"timestamp", "2026-01-01 07:00:00"}, {"status", "成功"}, {"project_path", "/work/film/storyboard.json"}},
    };
    return entries;
}

TEST_F(ApiLogViewer, LayoutAndAMissingJournal)
{
    cq::ApiLogViewerDialog viewer(nullptr);
    ASSERT_TRUE(loaded(viewer));
    EXPECT_EQ(viewer.windowTitle(), u("API 调用日志"));
    EXPECT_EQ(viewer.size(), QSize(1000, 650));
    EXPECT_EQ(viewer.project_label()->text(), u("当前项目: 未打开项目（显示全部日志）"));
    EXPECT_EQ(rows(viewer), 0);
    EXPECT_EQ(items(viewer.api_filter()), QStringList{u("全部")});
    EXPECT_EQ(viewer.detail()->placeholderText(), u("选中上方记录查看完整参数"));
    EXPECT_TRUE(viewer.detail()->isReadOnly());
    EXPECT_EQ(viewer.table()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(viewer.table()->alternatingRowColors());
    EXPECT_EQ(viewer.table()->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_EQ(viewer.table()->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    QStringList headers;
    for (int col = 0; col < viewer.table()->model()->columnCount(); ++col)
        headers << viewer.table()->model()->headerData(col, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{u("调用时间"), "API", u("状态"), u("访问地址"), u("消息")}));
    EXPECT_FALSE(QFile::exists(cq::api_log_path()));  // never created by the viewer
}

// The journal only grows: it is read on a thread, the viewer answering
// meanwhile with "正在读取日志…" and 刷新 off until the read is in.
TEST_F(ApiLogViewer, TheJournalIsReadOnAThread)
{
    write_journal(sample());
    cq::ApiLogViewerDialog viewer(nullptr);
    // No event loop turn lies between construction and these checks, so the dialog is still seen
    // in its loading state.
    EXPECT_TRUE(viewer.loading());
    EXPECT_EQ(rows(viewer), 0);
    EXPECT_FALSE(viewer.refresh_button()->isEnabled());
    EXPECT_EQ(viewer.detail()->placeholderText(), u("正在读取日志…"));
    ASSERT_TRUE(loaded(viewer));
    EXPECT_EQ(rows(viewer), 5);
    EXPECT_TRUE(viewer.refresh_button()->isEnabled());
    EXPECT_EQ(viewer.detail()->placeholderText(), u("选中上方记录查看完整参数"));
}

TEST_F(ApiLogViewer, ProjectEntriesNewestFirst)
{
    // The tail breaks off inside a key and is no valid JSON; the 11:00:00 line must yield no row
    // and must not spoil the five complete ones.
    write_journal(sample(), "{\"timestamp\": \"2026-01-01 11:00:00\", \"api_na");  // a line being written
    // The last argument lists further paths that count as this project. Through storyboard.json
    // the 07:00 entry belongs, while /WORK/FILM/film.aiproj matches the project path regardless of
    // case. Of five entries only the one for /work/other drops out, leaving four rows.
    cq::ApiLogViewerDialog viewer(nullptr, "/work/film/film.aiproj", QString(),
                                  {"/work/film/storyboard.json", "", "/work/film/scenes.json"});
    ASSERT_TRUE(loaded(viewer));
    EXPECT_EQ(viewer.project_label()->text(), u("当前项目: /work/film/film.aiproj"));
    // The other project's call is hidden; the call of no project shows.
    EXPECT_EQ(column(viewer, 0), (QStringList{"2026-01-01 09:00:00", "2026-01-01 08:00:00", "2026-01-01 08:00:00",
                                              "2026-01-01 07:00:00"}));
    // The opening line stays above its closing line of the same second.
    EXPECT_EQ(column(viewer, 2), (QStringList{u("成功"), u("请求中"), u("成功"), u("成功")}));
    EXPECT_EQ(column(viewer, 1), (QStringList{u("Mintway-模型列表"), "MiniMax TTS", "MiniMax TTS", ""}));
    EXPECT_EQ(column(viewer, 3)[1], u("https://gw/tts"));
    // The choices come from the entries left after the project filter, so ElevenLabs TTS is not
    // offered. The nameless entry has an empty cell in the table but is listed here as "未知".
    EXPECT_EQ(items(viewer.api_filter()), (QStringList{u("全部"), "MiniMax TTS", u("Mintway-模型列表"), u("未知")}));

    // Without a project everything shows, the other project's call too.
    cq::ApiLogViewerDialog all(nullptr);
    ASSERT_TRUE(loaded(all));
    EXPECT_EQ(rows(all), 5);
    EXPECT_EQ(column(all, 1)[0], u("ElevenLabs TTS"));
}

TEST_F(ApiLogViewer, FilterAndDetail)
{
    write_journal(sample());
    cq::ApiLogViewerDialog viewer(nullptr, "/work/film/film.aiproj", QString(), {"/work/film/storyboard.json"});
    ASSERT_TRUE(loaded(viewer));
    QComboBox* filter = viewer.api_filter();
    filter->setCurrentText("MiniMax TTS");
    ASSERT_EQ(rows(viewer), 2);
    EXPECT_TRUE(viewer.detail()->toPlainText().isEmpty());

    // Both MiniMax rows carry 08:00:00 and keep their file order, so row 1 is sample()[1], the
    // closing line with duration_ms 420.
    viewer.table()->selectRow(1);
    const QString detail = viewer.detail()->toPlainText();
    EXPECT_EQ(detail, cq::api_log_detail_text(sample()[1]));
    const Json shown = cq::parse_json_text(detail.toStdString());
    // The pane is itself parseable JSON with a fixed key order. The parameter and request body
    // keys appear although this entry has neither, whereas the duration key depends on
    // duration_ms, as the nameless entry shows below.
    EXPECT_EQ(cq::test::keys_of(shown), (std::vector<std::string>{"调用时间", "API", "状态", "访问地址", "传入参数",
                                                                  "完整请求体", "消息", "耗时(ms)"}));

    // An empty selection keeps the pane; a filter change empties it.
    viewer.table()->clearSelection();
    EXPECT_EQ(viewer.detail()->toPlainText(), detail);
    filter->setCurrentText(u("未知"));
    EXPECT_EQ(rows(viewer), 1);
    EXPECT_TRUE(viewer.detail()->toPlainText().isEmpty());
    viewer.table()->selectRow(0);
    EXPECT_FALSE(viewer.detail()->toPlainText().contains(u("耗时(ms)")));
}

TEST_F(ApiLogViewer, PreselectedNameAndRefresh)
{
    write_journal(sample());
    // A preselected name no entry carries shows everything.
    cq::ApiLogViewerDialog absent(nullptr, QString(), "Nobody TTS");
    ASSERT_TRUE(loaded(absent));
    EXPECT_EQ(absent.api_filter()->currentText(), u("全部"));

    cq::ApiLogViewerDialog viewer(nullptr, QString(), "ElevenLabs TTS");
    ASSERT_TRUE(loaded(viewer));
    EXPECT_EQ(viewer.api_filter()->currentText(), "ElevenLabs TTS");
    EXPECT_EQ(rows(viewer), 1);

    // "刷新" keeps a choice that still occurs ...
    viewer.api_filter()->setCurrentText("MiniMax TTS");
    // A copy, because sample() hands out one shared const list that the other tests read too.
    std::vector<Json> more = sample();
    more.push_back({{"timestamp", "2026-01-02 08:00:00"}, {"api_name", "MiniMax TTS"}, {"status", "成功"}});
    write_journal(more);
    // The click has to raise loading() before it returns; otherwise loaded() would succeed at once
    // and the old rows would be checked.
    viewer.refresh_button()->click();
    ASSERT_TRUE(loaded(viewer));
    EXPECT_EQ(viewer.api_filter()->currentText(), "MiniMax TTS");
    EXPECT_EQ(rows(viewer), 3);

    // ... and falls back to the preselected name, else "全部", when it is gone.
    write_journal({sample()[3], sample()[2]});
    viewer.refresh_button()->click();
    ASSERT_TRUE(loaded(viewer));
    EXPECT_EQ(viewer.api_filter()->currentText(), "ElevenLabs TTS");
    viewer.api_filter()->setCurrentText(u("Mintway-模型列表"));
    // Now both the current choice and the preselected ElevenLabs TTS are missing from the journal,
    // which leaves only "全部".
    write_journal({sample()[0]});
    viewer.refresh_button()->click();
    ASSERT_TRUE(loaded(viewer));
    EXPECT_EQ(viewer.api_filter()->currentText(), u("全部"));
    EXPECT_EQ(rows(viewer), 1);
}

}  // namespace
