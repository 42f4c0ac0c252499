/*
 * Checks the window that lists batch reports and the window that shows one, driving both through
 * their widgets and item model. A fixture writes a real report of three entries into a test
 * folder; the tests open it, compare texts, colours and buttons with what was stored, and read the
 * message boxes that prompts recorded. Histories and pictures are files too, so a test writes or
 * removes them before it opens the view that needs them. Two plain tests cover the status and
 * score texts without a window.
 */
#include "batch/widgets/batch_report_dialogs.h"

#include "assistants/auto_history.h"
#include "batch/batch_report.h"
#include "generation/dialog_fixture.h"
#include "support/qstring_print.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace cq::test {
namespace {

namespace iap = image_auto_pipeline;

// Holds two output folders, so that one report can point at histories in different places.
// report_path stays empty until automatic_report() has run.
class ReportDialogs : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        set_generation_assistants(assistants);
        first = dir.file(u("人物定妆图"));
        second = dir.file(u("人物多视角参考图"));
    }
    void TearDown() override
    {
        // Some tests never close their windows, and a failed ASSERT skips the close() calls at a
        // test's end. Closing the leftovers here keeps a later test from being handed an old
        // dialog as the current one.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<BatchReportListDialog*>(w) || qobject_cast<BatchReportDetailDialog*>(w) ||
                qobject_cast<ImagePreviewDialog*>(w))
                w->close();
        }
        set_generation_assistants(nullptr);
        DialogTest::TearDown();
    }

    // A report of an automatic run whose entries lie in two folders.
    Json automatic_report()
    {
        BatchReportItem costume;
        costume.index = 0;
        costume.name = u("张三_定妆图");
        costume.status = u("success");
        costume.history_key = u("人物_张三_定妆图");
        costume.history_file = u("auto_history_人物_张三_定妆图.json");
        costume.history_dir = first;
        costume.final_image_path = picture(u("张三.jpg"));
        costume.avg_score = 86.25;
        costume.attempts_count = 2;
        // Only the differing fields are set after the copy; the status success, the 2 attempts and
        // history_file carry over from the costume entry.
        BatchReportItem angle = costume;
        angle.index = 1;
        angle.name = u("张三_多视角参考图");
        angle.history_key = u("人物_张三_多视角参考图");
        angle.history_dir = second;
        // No picture is written under this name, so the row must come out without a thumbnail and
        // without a picture button.
        angle.final_image_path = dir.file(u("已删除.jpg"));
        angle.avg_score.reset();
        BatchReportItem failed;
        failed.index = 2;
        failed.name = u("李四_定妆图");
        failed.status = u("failed");
        failed.message = u("评分未达标");
        // Success 2, total 3 and skipped 0 are passed as counts, which leaves 3 - 2 - 0 = 1
        // failure for the summary.
        const auto path = _save_batch_report(u("auto_first_frame"), u("批量生成人物图片（全自动）"), first,
                                             Json::object(), {costume, angle, failed}, 2, 3, 0);
        EXPECT_TRUE(path);
        report_path = *path;
        return read_json_file(*path);
    }

    QString first;
    QString second;
    QString report_path;
};

TEST(ReportStatus, TextsAndColours)
{
    struct Case {
        const char* status;
        const char* text;
        const char* color;
    };
    // A status without a text of its own is shown as it is, so odd stays odd, while an empty one
    // reads 未知; both take the same grey.
    const Case cases[] = {{"success", "成功", "#4CAF50"}, {"failed", "失败", "#F44336"},
                          {"skipped", "跳过", "#FF9800"}, {"unconfirmed", "提交未确认", "#9C27B0"},
                          {"odd", "odd", "#909399"},      {"", "未知", "#909399"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(_status_text(u(c.status)), u(c.text));
        EXPECT_EQ(_status_color(u(c.status)), u(c.color));
    }
}

TEST(ReportScoreText, AttemptsAndScore)
{
    struct Case {
        Json item;
        const char* text;
    };
    // A part is left out when it has nothing to say: 0 attempts drops the first, a null score the
    // second, and with both the text is empty. 86.25 is exact in binary, so one decimal is a tie,
    // and the expected text has the even digit: 86.2.
    const Case cases[] = {
        {Json{{"attempts_count", 3}, {"avg_score", 86.25}}, "尝试 3 次 / 均分 86.2"},
        {Json{{"attempts_count", 2}, {"avg_score", nullptr}}, "尝试 2 次"},
        {Json{{"attempts_count", 0}, {"avg_score", 90}}, "均分 90.0"},
        {Json{{"attempts_count", 0}, {"avg_score", nullptr}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BatchReportItemsModel::score_text(c.item), u(c.text));
    }
}

TEST_F(ReportDialogs, TheListShowsTheReportsAndOpensOne)
{
    {
        BatchReportListDialog empty({dir.file(u("无"))}, nullptr, prompts);
        ASSERT_EQ(empty.list->count(), 1);
        EXPECT_EQ(empty.list->item(0)->text(), u("暂无批量生成报告"));
        EXPECT_EQ(empty.list->item(0)->flags(), Qt::NoItemFlags);
    }
    const Json report = automatic_report();
    BatchReportListDialog* list = open_batch_report_list({first, second}, nullptr, prompts);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->windowTitle(), u("批量生成报告"));
    ASSERT_EQ(list->list->count(), 1);
    EXPECT_EQ(list->list->item(0)->text(),
              json_str(report, "created_at") +
                  u("\u3000批量生成人物图片（全自动）\n总计 3\u3000成功 2\u3000失败 1\u3000跳过 0"));
    EXPECT_EQ(list->list->item(0)->toolTip(), report_path);
    // A second request raises the open list as it is.
    EXPECT_EQ(open_batch_report_list({}, nullptr, prompts), list);

    // The report vanished after the scan: it opens from the scanned copy.
    QFile::remove(report_path);
    list->list->setCurrentRow(0);
    list->detail_btn->click();
    auto* detail = default_manager().current_dialog<BatchReportDetailDialog>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->windowTitle(), u("批量生成报告 - 批量生成人物图片（全自动）"));
    EXPECT_EQ(detail->model->rowCount(), 3);
    detail->close();

    // Neither scanned nor readable.
    list->open_entry(dir.file(u("batch_reports/batch_report_x.json")));
    EXPECT_TRUE(prompts->shown.back().line().startsWith(u("warning 打开失败 | 无法读取报告：")))
        << prompts->shown.back().line().toStdString();
    // Until now the list held its scanned copy; scanning again finds the file gone and brings the
    // placeholder back.
    list->reload();
    EXPECT_EQ(list->list->item(0)->text(), u("暂无批量生成报告"));
}

// "查看详情" opens the report chosen, however it was chosen: a screen reader
// selects an entry without moving the list's current one.
TEST_F(ReportDialogs, TheDetailButtonOpensTheSelectedReport)
{
    // Both reports may carry the same second, which leaves their order open. The checks below
    // therefore read the title from the row instead of expecting one of them first.
    for (const char* title : {"批量生成首帧（一）", "批量生成首帧（二）"})
        ASSERT_TRUE(_save_batch_report(u("first_frame"), u(title), first, Json::object(), {}, 0, 0));
    BatchReportListDialog list({first}, nullptr, prompts);
    ASSERT_EQ(list.list->count(), 2);
    // The first ideographic space ends the date and the first newline ends the title. The first
    // cut keeps all that follows the date, counts included, and the second leaves only the title,
    // such as 批量生成首帧（一）.
    const auto title_of = [&](int row) {
        const QString text = list.list->item(row)->text();
        return text.section(QChar(0x3000), 1).section(QLatin1Char('\n'), 0, 0);
    };
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list.list);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->tableInterface(), nullptr);
    const struct {
        const char* how;
        std::function<void()> choose;
        int row;
    } cases[] = {
        {"a click", [&] { list.list->setCurrentRow(1); }, 1},
        {"a screen reader", [&] { face->tableInterface()->selectRow(0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Starts from the other row, 0 for the click and 1 for the screen reader. Otherwise the
        // button could open the right report without the choice having had any effect.
        list.list->setCurrentRow(1 - c.row);
        c.choose();
        list.detail_btn->click();
        auto* detail = default_manager().current_dialog<BatchReportDetailDialog>();
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->windowTitle(), u("批量生成报告 - ") + title_of(c.row));
        detail->close();
        // Carries out any pending deleteLater() at once, so the next round's current_dialog()
        // cannot return the dialog just closed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ReportDialogs, TheDetailShowsEachEntryAndItsOwnHistory)
{
    const Json report = automatic_report();
    // Each sheet's attempts sit in its own folder.
    iap::append_history(first, Json::array({Json{{"image_path", ss(picture(u("a1.jpg")))}, {"time", "1"}}}),
                        u("人物_张三_定妆图"));
    iap::append_history(second, Json::array({Json{{"image_path", ss(picture(u("b1.jpg")))}, {"time", "1"}}}),
                        u("人物_张三_多视角参考图"));
    BatchReportDetailDialog detail(report_path, report, nullptr, prompts);
    // The table needs a size and must be shown before visualRect() below gives a place that can be
    // clicked.
    detail.resize(1000, 600);
    detail.show();
    EXPECT_TRUE(detail.head_label->text().contains(u("<b>批量生成人物图片（全自动）</b>")));
    EXPECT_TRUE(detail.head_label->text().contains(u("<span style=\"color:#4CAF50\">2</span>")));
    BatchReportItemsModel& m = *detail.model;
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return m.data(m.index(row, column), role);
    };
    EXPECT_EQ(cell(0, BatchReportItemsModel::IndexColumn).toString(), u("0"));
    EXPECT_EQ(cell(0, BatchReportItemsModel::StatusColumn).toString(), u("成功"));
    EXPECT_EQ(cell(2, BatchReportItemsModel::StatusColumn, BatchReportItemsModel::ColorRole).toString(), u("#F44336"));
    // Why an entry failed reads in its row, and in the name's tooltip.
    EXPECT_EQ(cell(2, BatchReportItemsModel::NameColumn, Qt::ToolTipRole).toString(), u("评分未达标"));
    EXPECT_EQ(cell(2, BatchReportItemsModel::ReasonColumn).toString(), u("评分未达标"));
    EXPECT_EQ(m.headerData(BatchReportItemsModel::ReasonColumn, Qt::Horizontal).toString(), u("原因"));
    EXPECT_TRUE(cell(0, BatchReportItemsModel::ReasonColumn).toString().isEmpty());
    EXPECT_EQ(cell(0, BatchReportItemsModel::ScoreColumn).toString(), u("尝试 2 次 / 均分 86.2"));
    EXPECT_FALSE(cell(0, BatchReportItemsModel::ThumbColumn, Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_LE(cell(0, BatchReportItemsModel::ThumbColumn, Qt::DecorationRole).value<QPixmap>().width(), 80);
    EXPECT_TRUE(cell(1, BatchReportItemsModel::ThumbColumn, Qt::DecorationRole).value<QPixmap>().isNull());
    // History and picture buttons where each applies.
    EXPECT_EQ(cell(0, BatchReportItemsModel::ActionColumn, BatchReportItemsModel::ActionsRole).toInt(), 3);
    // Row 1 has a history key but no picture file and gives 1; row 0 has both and gives 3; row 2
    // has neither and gives 0. The history button thus counts 1 and the picture button 2.
    EXPECT_EQ(cell(1, BatchReportItemsModel::ActionColumn, BatchReportItemsModel::ActionsRole).toInt(), 1);
    EXPECT_EQ(cell(2, BatchReportItemsModel::ActionColumn, BatchReportItemsModel::ActionsRole).toInt(), 0);

    // The second sheet's history is found in its own folder.
    detail.show_history(1);
    ASSERT_EQ(assistants->attempt_titles.size(), 1u);
    EXPECT_EQ(assistants->attempt_titles[0], u("张三_多视角参考图"));
    EXPECT_EQ(assistants->attempt_records.size(), 1u);
    EXPECT_EQ(assistants->attempt_history_dir, second);  // where 重新获取 writes

    // No history: said so.
    QFile::remove(iap::history_path(first, u("人物_张三_定妆图")));
    detail.show_history(0);
    EXPECT_EQ(prompts->shown.back().line(), u("information 无历史 | 未找到该图片的生成历史记录。"));

    // A click on the thumbnail opens the large picture.
    const int before = open_image_previews().size();
    const QRect rect = detail.table->visualRect(m.index(0, BatchReportItemsModel::ThumbColumn));
    // visualRect() answers in viewport coordinates, so the click has to go to the viewport; sent
    // to the table it would be offset by the headers.
    QTest::mouseClick(detail.table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(open_image_previews().size(), before + 1);
}

}  // namespace
}  // namespace cq::test
