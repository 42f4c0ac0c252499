/*
 * Runs the knowledge base dialog against a temporary program folder, with FakePrompts standing in
 * for the file pickers, questions and messages. A test prepares files and queued answers, clicks a
 * button, then reads the recorded prompts, the table and the folder. The table is a snapshot that
 * changes on a refresh, so files written behind the dialog's back need one before they show. The
 * last tests leave the fake aside and open real windows through the shared dialog manager.
 */
#include "ui/knowledge_config_dialog.h"
#include "data/app_paths.h"
#include "data/knowledge_base.h"
#include "support/fake_prompts.h"
#include "support/test_utils.h"
#include "ui/dialog_manager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <deque>

namespace {

using cq::test::u;

using cq::test::FakePrompts;

// Gives each test its own program folder, fake prompts and dialog, so no files carry over. The
// dialog is built directly, without the shared manager, which therefore does not know of it.
class KnowledgeDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        prompts_ = std::make_shared<FakePrompts>();
        // Questions are answered yes unless a test changes this before its click.
        prompts_->default_answer = true;
        dialog_ = new cq::KnowledgeConfigDialog(nullptr, prompts_);
    }
    void TearDown() override
    {
        // If the dialog has already deleted itself the pointer is null, and deleting null does
        // nothing.
        delete dialog_.data();
        // The hook is global and outlives the fixture, so it is emptied here; otherwise a later
        // test could raise a real warning box.
        cq::set_knowledge_warning_hook({});
    }
    QString kb(const QString& name) const { return QDir(program_.path()).filePath("knowledge_base/" + name); }
    // Column 1 holds the status text, and its colour is read from the same item.
    QString state(int row) const { return dialog_->table()->item(row, 1)->text(); }
    QColor state_color(int row) const { return dialog_->table()->item(row, 1)->foreground().color(); }
    // Needs at least one recorded prompt, since back() on an empty container is undefined.
    const FakePrompts::Shown& last() const { return prompts_->shown.back(); }

    cq::test::TempDir program_;
    // Must be declared after program_, whose path it takes. Members are destroyed in reverse, so
    // the override ends before the folder it names goes away.
    cq::test::ProgramDirOverride program_dir_{program_.path()};
    cq::test::TempDir outside_;
    std::shared_ptr<FakePrompts> prompts_;
    QPointer<cq::KnowledgeConfigDialog> dialog_;
};

TEST_F(KnowledgeDialog, LayoutAndRows)
{
    // Row 1 holds blank text only: configured for the dialog, empty for the tools.
    cq::test::write_text(kb("hook_rules.md"), "  \n");
    // SetUp built the table before this file existed.
    dialog_->_refresh_table();

    EXPECT_EQ(dialog_->windowTitle(), u("知识库配置"));
    EXPECT_EQ(dialog_->minimumSize(), QSize(900, 420));
    EXPECT_TRUE(dialog_->testAttribute(Qt::WA_DeleteOnClose));
    // findChild returns one matching label, and the checks below require it to be the hint.
    const auto* hint = dialog_->findChild<QLabel*>();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(
        hint->text(),
        u("系统功能所需的规则/技巧文件统一在此配置。选择外部文件后，系统会自动将其复制到知识库目录。\n知识库目录：") +
            QDir(program_.path()).filePath("knowledge_base"));
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_TRUE(hint->styleSheet().contains("#606266"));

    QTableWidget* t = dialog_->table();
    ASSERT_EQ(t->columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < 5; ++c)
        headers << t->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({u("类型"), u("状态"), u("文件名"), u("说明"), u("操作")}));
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(4), QHeaderView::ResizeToContents);
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(t->verticalHeader()->isVisible());

    ASSERT_EQ(t->rowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        // Rows follow the order of KNOWLEDGE_TYPES, and the other tests address them by number: 0
        // is split_rules, 1 hook_rules, 3 prompt_rules_image, 4 prompt_rules_video and 5
        // resource_extract_rules.
        const cq::KnowledgeType& kind = cq::KNOWLEDGE_TYPES()[static_cast<size_t>(row)];
        EXPECT_EQ(t->item(row, 0)->text(), kind.label);
        EXPECT_EQ(t->item(row, 2)->text(), kind.kind + ".md");
        EXPECT_EQ(t->item(row, 3)->text(), kind.description);
        ASSERT_NE(dialog_->choose_button(row), nullptr);
        EXPECT_EQ(dialog_->choose_button(row)->text(), u("选择文件"));
        EXPECT_EQ(dialog_->choose_button(row)->property("btnClass").toString(), "primary");
    }
    EXPECT_EQ(state(0), u("✗ 未配置"));
    EXPECT_EQ(state_color(0), QColor("#FF0000"));
    EXPECT_EQ(state(1), u("✓ 已配置"));
    EXPECT_EQ(state_color(1), QColor("#008000"));

    const auto* cell_layout = qobject_cast<QHBoxLayout*>(t->cellWidget(0, 4)->layout());
    ASSERT_NE(cell_layout, nullptr);
    EXPECT_EQ(cell_layout->contentsMargins(), QMargins(4, 2, 4, 2));
    EXPECT_EQ(cell_layout->spacing(), 6);

    const struct {
        QPushButton* button;
        const char* text;
        const char* kind;
    } buttons[] = {
        {dialog_->open_folder_button(), "打开知识库文件夹", "primary"},
        {dialog_->restore_button(), "恢复默认", "warning"},
        {dialog_->refresh_button(), "刷新", "primary"},
        {dialog_->close_button(), "关闭", "gray"},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->text(), u(b.text));
        EXPECT_EQ(b.button->property("btnClass").toString(), b.kind) << b.text;
    }
}

TEST_F(KnowledgeDialog, ChooseCopiesInAndRefreshesAfterTheMessage)
{
    // The name differs from the target on purpose: the copy is stored under the row's own name,
    // split_rules.md, while the message names the chosen file.
    const QString src = outside_.file("我的拆分规则.md");
    cq::test::write_text(src, u("规则正文"));
    prompts_->files.push_back(src);
    QString state_during_message;
    // Runs for each prompt and overwrites the value, so what remains is the state during the last
    // one, the success message. It still reads as not configured because the table is refreshed
    // after that message.
    prompts_->on_show = [&](const FakePrompts::Shown&) { state_during_message = state(0); };

    dialog_->choose_button(0)->click();

    ASSERT_EQ(prompts_->shown.size(), 2u);
    EXPECT_EQ(prompts_->shown[0].title, u("选择 拆分镜规则 文件"));
    EXPECT_EQ(prompts_->shown[0].filter, u("Markdown 文件 (*.md);;文本文件 (*.txt);;所有文件 (*.*)"));
    EXPECT_EQ(last().kind, "information");
    EXPECT_EQ(last().title, u("配置成功"));
    EXPECT_EQ(last().text, u("已将 拆分镜规则 复制到知识库目录。\n\n我的拆分规则.md"));
    EXPECT_EQ(state_during_message, u("✗ 未配置"));
    EXPECT_EQ(state(0), u("✓ 已配置"));
    EXPECT_EQ(cq::test::read_text(kb("split_rules.md")), u("规则正文"));
}

TEST_F(KnowledgeDialog, CancelledChoiceChangesNothing)
{
    // No file is queued, which the fake treats as a cancelled picker, so the picker is the one
    // prompt recorded.
    dialog_->choose_button(3)->click();
    ASSERT_EQ(prompts_->shown.size(), 1u);
    EXPECT_EQ(last().kind, "open");
    EXPECT_FALSE(QFileInfo::exists(kb("prompt_rules_image.md")));
}

TEST_F(KnowledgeDialog, ChoosingTheBaseFileItselfFailsAndKeepsIt)
{
    cq::test::write_text(kb("hook_rules.md"), u("已有的钩子技巧"));
    dialog_->_refresh_table();
    // Source and target are the same file here, so a copy that first removed or emptied its target
    // would destroy the text.
    prompts_->files.push_back(kb("hook_rules.md"));

    dialog_->choose_button(1)->click();

    EXPECT_EQ(last().kind, "warning");
    EXPECT_EQ(last().title, u("配置失败"));
    EXPECT_EQ(cq::test::read_text(kb("hook_rules.md")), u("已有的钩子技巧"));
    EXPECT_EQ(state(1), u("✓ 已配置"));
}

TEST_F(KnowledgeDialog, MissingSourceIsReported)
{
    prompts_->files.push_back(outside_.file("gone.md"));
    dialog_->choose_button(2)->click();
    EXPECT_EQ(last().kind, "warning");
    EXPECT_EQ(last().title, u("配置失败"));
    EXPECT_EQ(last().text, u("源文件不存在: ") + outside_.file("gone.md"));
}

TEST_F(KnowledgeDialog, RestoreNeedsASelectedRow)
{
    // Clears the current cell so that no row counts as chosen.
    dialog_->table()->setCurrentCell(-1, -1);
    dialog_->restore_button()->click();
    ASSERT_EQ(prompts_->shown.size(), 1u);
    EXPECT_EQ(last().title, u("提示"));
    EXPECT_EQ(last().text, u("请先在表格中选中一行，再点击恢复默认。"));
}

TEST_F(KnowledgeDialog, RestoreConfiguredRowPutsTheInstallationsFileBack)
{
    // Content unlike the default, so the byte comparison at the end proves the file was replaced.
    cq::test::write_text(kb("prompt_rules_video.md"), "v");
    dialog_->_refresh_table();
    dialog_->table()->selectRow(4);

    dialog_->restore_button()->click();

    ASSERT_EQ(prompts_->shown.size(), 2u);
    EXPECT_EQ(prompts_->shown[0].kind, "ask");
    EXPECT_EQ(prompts_->shown[0].title, u("恢复默认"));
    EXPECT_EQ(prompts_->shown[0].text, u("确定要恢复 视频提示词技巧 为默认文件吗？\n"
                                         "这会删除当前知识库目录中的同名文件，下次启动时将使用安装包自带的默认文件。"));
    EXPECT_EQ(last().title, u("恢复成功"));
    EXPECT_EQ(last().text, u("已恢复 视频提示词技巧 为默认。"));
    // The default file is back at once, and the row reads as configured without a further refresh
    // by the test.
    EXPECT_EQ(cq::test::read_bytes(kb("prompt_rules_video.md")), cq::default_knowledge_text("prompt_rules_video"));
    EXPECT_EQ(state(4), u("✓ 已配置"));
}

TEST_F(KnowledgeDialog, RestoreUnconfiguredRowStillAsks)
{
    dialog_->table()->selectRow(5);
    dialog_->restore_button()->click();
    ASSERT_EQ(prompts_->shown.size(), 2u);
    EXPECT_EQ(prompts_->shown[0].kind, "ask");
    EXPECT_EQ(last().kind, "information");
    EXPECT_EQ(last().title, u("恢复成功"));
    EXPECT_EQ(last().text, u("资源提取规则 当前未配置，将使用默认文件。"));
    // A row with nothing to delete still gets the default file written, although the message
    // speaks of it as not configured.
    EXPECT_TRUE(cq::knowledge_exists("resource_extract_rules"));
}

TEST_F(KnowledgeDialog, RestoreAnsweredNoKeepsTheFile)
{
    cq::test::write_text(kb("split_rules.md"), "s");
    dialog_->table()->selectRow(0);
    prompts_->default_answer = false;
    dialog_->restore_button()->click();
    // The question is the single prompt: after a no there is no message either.
    EXPECT_EQ(prompts_->shown.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(kb("split_rules.md")));
}

TEST_F(KnowledgeDialog, RefreshShowsOutsideChanges)
{
    cq::test::write_text(kb("resource_extract_rules.md"), "r");
    // Writing the file does not change the row by itself; the refresh button has to read the
    // folder again.
    EXPECT_EQ(state(5), u("✗ 未配置"));
    dialog_->refresh_button()->click();
    EXPECT_EQ(state(5), u("✓ 已配置"));
}

TEST_F(KnowledgeDialog, OpenFolder)
{
    dialog_->open_folder_button()->click();
    EXPECT_EQ(prompts_->opened_folder, QDir(program_.path()).filePath("knowledge_base"));
    // Success is silent. The failure text set next makes the fake report an error, which the
    // dialog appends to its own message.
    EXPECT_TRUE(prompts_->shown.empty());

    prompts_->folder_failure = u("没有文件管理器");
    dialog_->open_folder_button()->click();
    EXPECT_EQ(last().title, u("打开失败"));
    EXPECT_EQ(last().text, u("无法打开文件夹：没有文件管理器"));
}

TEST_F(KnowledgeDialog, OneDialogAtATime)
{
    QPointer<cq::KnowledgeConfigDialog> first = cq::open_knowledge_config_dialog(nullptr);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    // The second call hands back the open window instead of building another.
    EXPECT_EQ(cq::open_knowledge_config_dialog(nullptr), first.data());
    first->close_button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(KnowledgeDialog, MissingFilesWarningDoesNotWait)
{
    // Installs the hook through which ensure_knowledge reports missing files.
    cq::install_knowledge_warning_box();
    QWidget owner;
    // The temporary folder holds neither file, so both are missing. The call returns while the box
    // is still open, which is why the box can be inspected and clicked afterwards.
    const auto [ok, missing] = cq::ensure_knowledge({"split_rules", "hook_rules"}, &owner);
    EXPECT_FALSE(ok);
    EXPECT_EQ(missing.size(), 2);

    // The box is looked up as a child of the owner passed to ensure_knowledge.
    QMessageBox* box = owner.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(box->windowTitle(), u("知识库未配置"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), cq::knowledge_warning_text(missing));
    ASSERT_EQ(box->buttons().size(), 2);
    QPushButton* open = box->defaultButton();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), u("打开知识库配置"));
    EXPECT_EQ(box->buttonRole(open), QMessageBox::AcceptRole);

    open->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The button opens the dialog through the shared manager, so it can be found there by its
    // class.
    QPointer<QDialog> opened = cq::default_manager().current_dialog<cq::KnowledgeConfigDialog>();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isVisible());
    // The shared manager outlives this test, so the window is closed and flushed here to keep it
    // from being handed to a later request.
    opened->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
