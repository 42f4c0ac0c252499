// The path rows and the create and open dialogs: what each button checks,
// the texts of its warnings and what it writes.
#include "ui/project_dialogs.h"
#include "data/json_text.h"
#include "support/fake_prompts.h"
#include "support/layout_check.h"
#include "support/test_utils.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using cq::Json;
using cq::test::FakePrompts;
using cq::test::read_text;
using cq::test::TempDir;
using cq::test::write_bytes;
using cq::test::write_text;

// The fake prompts stand in for file dialogs and message boxes: a test puts the answers into
// `files`, and lines() gives back as text what was shown. Nothing blocks, and the files live in a
// temporary folder of the test's own.
class ProjectDialogsTest : public ::testing::Test {
protected:
    // Writes the bytes unchanged, which lets a byte-order mark or broken JSON reach the code under
    // test. It also serves for files that are not JSON, such as screenplays.
    QString json_file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.file(name);
        write_bytes(path, bytes);
        return path;
    }
    // Chooses `path` with the row's "选择" and returns the warnings shown.
    QStringList choose(cq::PathRow& row, const QString& path)
    {
        // Clearing first makes the file prompt the first line, so mid(1) leaves just the warnings
        // that followed it. An empty path stands for a cancelled dialog.
        prompts_.shown.clear();
        prompts_.files = {path};
        row.select_btn->click();
        return prompts_.lines().mid(1);
    }

    TempDir dir_;
    FakePrompts prompts_;
};

TEST_F(ProjectDialogsTest, FileRowTakesOnlyAValidDataFile)
{
    // The first argument is the kind of resource and decides which list the file must hold,
    // "shots" for a storyboard. The row keeps using the prompts passed to it, and the fixture's
    // outlive it.
    cq::FileSelectorRow row(QStringLiteral("storyboard"), QStringLiteral("分镜JSON"), nullptr, &prompts_);
    EXPECT_EQ(row.path_edit->placeholderText(), QStringLiteral("请选择分镜JSON"));
    EXPECT_TRUE(row.path_edit->isReadOnly());
    EXPECT_EQ(row.select_btn->text(), QStringLiteral("选择"));
    EXPECT_EQ(row.create_btn->text(), QStringLiteral("新建"));

    // The suffix is in capitals and the map has an extra key; neither may cause a refusal.
    const QString good = json_file(QStringLiteral("分镜.JSON"), R"({"shots": [], "a": 1})");
    EXPECT_TRUE(choose(row, good).isEmpty());
    // The fields are the title, the start path, empty here, and the filter.
    EXPECT_EQ(prompts_.lines().first(), QStringLiteral("open 选择分镜JSON |  | JSON文件 (*.json)"));
    EXPECT_EQ(row.get_path(), good);

    // Each file breaks one rule. The .txt holds a valid list, so only its name is wrong; {"shots":
    // {}} has the right key with the wrong type; {"scenes": []} is another kind of resource file.
    const struct {
        const char* what;
        QString path;
        QString message;  // the start of the warning text
    } rejected[] = {
        {"not a .json name", json_file(QStringLiteral("分镜.txt"), "[]"), QStringLiteral("请选择 JSON 文件")},
        {"container is not a list", json_file(QStringLiteral("对象.json"), R"({"shots": {}})"),
         QStringLiteral("分镜 JSON 应为列表或包含 'shots' 列表的字典")},
        {"neither list nor container", json_file(QStringLiteral("其它.json"), R"({"scenes": []})"),
         QStringLiteral("分镜 JSON 应为列表或包含 'shots' 列表的字典")},
        {"byte-order mark", json_file(QStringLiteral("bom.json"), "\xEF\xBB\xBF[]"), QStringLiteral("JSON 解析失败: ")},
        {"not JSON", json_file(QStringLiteral("坏.json"), "[1,"), QStringLiteral("JSON 解析失败: ")},
        {"missing", dir_.file(QStringLiteral("无.json")), QStringLiteral("文件不存在: ")},
    };
    for (const auto& c : rejected) {
        const QStringList warnings = choose(row, c.path);
        // The test stops here if the count is wrong, since the next line indexes the list. Only
        // the start of the text is compared because a parser message or a path may follow it.
        ASSERT_EQ(warnings.size(), 1) << c.what;
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("warning 格式错误 | ") + c.message))
            << c.what << ": " << warnings[0].toStdString();
        EXPECT_EQ(row.get_path(), good) << c.what;  // unchanged
    }

    // Cancelling keeps the path too.
    EXPECT_TRUE(choose(row, QString()).isEmpty());
    EXPECT_EQ(row.get_path(), good);
}

TEST_F(ProjectDialogsTest, FileRowNewWritesTheTemplateOrTakesAValidExistingFile)
{
    cq::FileSelectorRow row(QStringLiteral("scene"), QStringLiteral("场景资源JSON"), nullptr, &prompts_);
    // The folder 新 does not exist yet. This row creates it, whereas the screenplay row below
    // answers a missing folder with a warning.
    const QString fresh = dir_.file(QStringLiteral("新/场景资源.json"));
    prompts_.files = {fresh};
    row.create_btn->click();
    EXPECT_EQ(prompts_.lines(), QStringList({"save 新建场景资源JSON | 场景资源.json | JSON文件 (*.json)"}));
    // The template is indented by two spaces and has no final line break. Its empty "scenes" list
    // is what makes the new file pass the row's own check when it is chosen later.
    EXPECT_EQ(
        read_text(fresh),
        QStringLiteral("{\n  \"project\": \"\",\n  \"era\": \"\",\n  \"global_rules\": \"\",\n  \"scenes\": []\n}"));
    EXPECT_EQ(row.get_path(), fresh);

    // A bare list is as valid as a map with a "scenes" list. Choosing an existing file under 新建
    // takes it over, and its content must survive.
    const QString existing = json_file(QStringLiteral("旧场景.json"), R"([{"scene_name": "客厅"}])");
    prompts_.shown.clear();
    prompts_.files = {existing};
    row.create_btn->click();
    EXPECT_TRUE(prompts_.lines().mid(1).isEmpty());
    EXPECT_EQ(read_text(existing), QStringLiteral(R"([{"scene_name": "客厅"}])"));
    EXPECT_EQ(row.get_path(), existing);

    const QString invalid = json_file(QStringLiteral("坏场景.json"), R"({"scenes": "x"})");
    prompts_.shown.clear();
    prompts_.files = {invalid};
    row.create_btn->click();
    EXPECT_EQ(prompts_.lines().mid(1),
              QStringList({"warning 格式错误 | 场景资源 JSON 应为列表或包含 'scenes' 列表的字典"}));
    // A file that fails the check is neither overwritten with the template nor taken; the row
    // stays on the earlier one.
    EXPECT_EQ(read_text(invalid), QStringLiteral(R"({"scenes": "x"})"));
    EXPECT_EQ(row.get_path(), existing);
}

TEST_F(ProjectDialogsTest, ScriptRowTakesAnyFileAndCreatesAnEmptyOne)
{
    cq::ScriptFileRow row(nullptr, &prompts_);
    EXPECT_EQ(row.path_edit->placeholderText(), QStringLiteral("请选择剧本文件"));

    // A .doc is outside the filter and its content is arbitrary. Name and content are not checked
    // for a screenplay.
    const QString any = json_file(QStringLiteral("笔记.doc"), "x");
    EXPECT_TRUE(choose(row, any).isEmpty());
    EXPECT_EQ(prompts_.lines().first(),
              QStringLiteral("open 选择剧本文件 |  | 文本/Markdown文件 (*.txt *.md);;所有文件 (*.*)"));
    EXPECT_EQ(row.get_path(), any);

    const QString fresh = dir_.file(QStringLiteral("剧本.txt"));
    prompts_.shown.clear();
    prompts_.files = {fresh};
    row.create_btn->click();
    EXPECT_EQ(prompts_.lines(),
              QStringList({"save 新建剧本文件 | 剧本.txt | 文本/Markdown文件 (*.txt *.md);;所有文件 (*.*)"}));
    EXPECT_TRUE(QFile::exists(fresh));
    // A new screenplay has no template: the file is created with zero bytes.
    EXPECT_EQ(QFileInfo(fresh).size(), 0);
    EXPECT_EQ(row.get_path(), fresh);

    // An existing screenplay is taken as it is, never emptied.
    const QString written = json_file(QStringLiteral("旧剧本.md"), "第一章");
    prompts_.files = {written};
    row.create_btn->click();
    EXPECT_EQ(read_text(written), QStringLiteral("第一章"));
    EXPECT_EQ(row.get_path(), written);

    // A folder that does not exist: the warning, and the row keeps its path.
    prompts_.shown.clear();
    // The row does not create the folder, so the file cannot be made there.
    prompts_.files = {dir_.file(QStringLiteral("无此目录/剧本.txt"))};
    row.create_btn->click();
    // The first line is the save prompt and the second the warning, which is indexed next.
    ASSERT_EQ(prompts_.lines().size(), 2);
    EXPECT_TRUE(prompts_.lines()[1].startsWith(QStringLiteral("warning 创建失败 | 无法创建剧本文件: ")))
        << prompts_.lines()[1].toStdString();
    EXPECT_EQ(row.get_path(), written);
}

// Adds a create dialog and a ready screenplay. The dialog is declared in the derived class and is
// therefore destroyed before the prompts it points to.
class CreateDialogTest : public ProjectDialogsTest {
protected:
    void SetUp() override
    {
        dialog_ = std::make_unique<cq::CreateProjectDialog>(nullptr, &prompts_);
        script_ = json_file(QStringLiteral("雨夜.md"), "# 第一章");
    }
    // Sets the path directly instead of pressing 选择, so no file prompt appears among the lines a
    // test compares.
    void fill_step1(const QString& name)
    {
        dialog_->name_edit->setText(name);
        dialog_->script_row->set_path(script_);
    }
    // The id is also the index of the page in mode_stack: 1 is the spreadsheet and 2 the manual
    // files. A click is used so that the dialog reacts as it does to the user.
    void choose_mode(int id) { dialog_->mode_group->button(id)->click(); }
    // Clicks 创建项目 and returns the prompts it showed.
    QStringList create()
    {
        // Lines from earlier steps are dropped, so the result holds only what this click showed.
        prompts_.shown.clear();
        dialog_->create_btn->click();
        return prompts_.lines();
    }

    std::unique_ptr<cq::CreateProjectDialog> dialog_;
    QString script_;
};

TEST_F(CreateDialogTest, StepOneNeedsANameAndAScreenplay)
{
    EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("创建新项目"));
    EXPECT_EQ(dialog_->current_step(), 1);
    EXPECT_EQ(dialog_->step_label->text(), QStringLiteral("第 1 步 / 共 2 步：填写项目名称并选择剧本"));
    // The dialog is not shown in this test, so isVisible() would be false for every button.
    // isVisibleTo() tells whether a button would appear once the dialog does.
    EXPECT_FALSE(dialog_->create_btn->isVisibleTo(dialog_.get()));
    EXPECT_TRUE(dialog_->next_btn->isVisibleTo(dialog_.get()));

    // Blanks alone count as no name.
    dialog_->name_edit->setText(QStringLiteral("   "));
    dialog_->next_btn->click();
    EXPECT_EQ(prompts_.lines(), QStringList({"warning 提示 | 请输入项目名称"}));
    EXPECT_EQ(dialog_->current_step(), 1);

    prompts_.shown.clear();
    dialog_->name_edit->setText(QStringLiteral("雨夜"));
    // The name is checked before the screenplay, so this second warning can come up only once a
    // name is there.
    dialog_->next_btn->click();
    EXPECT_EQ(prompts_.lines(), QStringList({"warning 提示 | 请选择剧本文件"}));
    EXPECT_EQ(dialog_->current_step(), 1);

    prompts_.shown.clear();
    fill_step1(QStringLiteral(" 雨夜 "));
    dialog_->next_btn->click();
    EXPECT_TRUE(prompts_.lines().isEmpty());
    EXPECT_EQ(dialog_->current_step(), 2);
    EXPECT_EQ(dialog_->step_label->text(), QStringLiteral("第 2 步 / 共 2 步：选择创建方式"));
    EXPECT_TRUE(dialog_->create_btn->isVisibleTo(dialog_.get()));
    EXPECT_TRUE(dialog_->prev_btn->isVisibleTo(dialog_.get()));
    EXPECT_FALSE(dialog_->next_btn->isVisibleTo(dialog_.get()));
    // The mode in force before the user has chosen one.
    EXPECT_EQ(dialog_->get_mode(), cq::CreateProjectDialog::MODE_SCRIPT_SPLIT);

    // Going back and forward again keeps the mode and the paths.
    choose_mode(2);
    // A path set on the second step, to see that leaving the step does not reset its rows.
    dialog_->manual_rows.value(QStringLiteral("prop"))->set_path(dir_.file(QStringLiteral("物品.json")));
    dialog_->prev_btn->click();
    EXPECT_EQ(dialog_->current_step(), 1);
    dialog_->next_btn->click();
    EXPECT_EQ(dialog_->get_mode(), cq::CreateProjectDialog::MODE_MANUAL);
    EXPECT_EQ(dialog_->mode_stack->currentIndex(), 2);
    EXPECT_EQ(dialog_->manual_rows.value(QStringLiteral("prop"))->get_path(), dir_.file(QStringLiteral("物品.json")));
    EXPECT_EQ(dialog_->script_row->get_path(), script_);

    // 创建项目 checks the first step again.
    dialog_->name_edit->clear();
    // The name can still be changed after the step was passed, so the final button may not rely on
    // the check made by 下一步.
    EXPECT_EQ(create(), QStringList({"warning 提示 | 请输入项目名称"}));
    // Rejected is also the result a QDialog starts with. It shows here that the dialog was not
    // accepted.
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

// Enter goes forward, 下一步 and then 创建项目, wherever the focus rests after
// a click; it never cancels, so the name and the screenplay are not lost.
TEST_F(CreateDialogTest, EnterGoesForwardAndNeverCancels)
{
    dialog_->show();
    dialog_->activateWindow();
    // Without an active window focusWidget() can be null and the key presses below would have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    EXPECT_EQ(QApplication::focusWidget(), dialog_->name_edit);
    // The focus is looked up at each press, so the key goes wherever the dialog has moved the
    // focus by then.
    const auto press_enter = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); };

    // Not filled in: Enter asks for the name and stays.
    press_enter();
    EXPECT_EQ(prompts_.lines(), QStringList({"warning 提示 | 请输入项目名称"}));
    EXPECT_EQ(dialog_->current_step(), 1);
    EXPECT_TRUE(dialog_->isVisible());

    prompts_.shown.clear();
    fill_step1(QStringLiteral("雨夜"));
    // The focus where choosing the screenplay left it.
    dialog_->script_row->select_btn->setFocus();
    // A push button in a QDialog normally takes Enter for itself while it has the focus. Here that
    // would open the file dialog again instead of going on.
    press_enter();
    EXPECT_TRUE(prompts_.lines().isEmpty());  // no file dialog again
    EXPECT_EQ(dialog_->current_step(), 2);
    // The focus moves to the chosen mode, since the widget that had it is on the page now hidden.
    EXPECT_EQ(QApplication::focusWidget(), dialog_->mode_group->checkedButton());

    // Back and forward by the mouse, then Enter from 上一步 and from 取消.
    QTest::mouseClick(dialog_->prev_btn, Qt::LeftButton);
    EXPECT_EQ(dialog_->current_step(), 1);
    EXPECT_EQ(QApplication::focusWidget(), dialog_->name_edit);
    // The worst place for the focus: Enter on 取消 would normally close the dialog and drop what was
    // filled in.
    dialog_->cancel_btn->setFocus();
    press_enter();
    EXPECT_EQ(dialog_->current_step(), 2);
    QTest::mouseClick(dialog_->prev_btn, Qt::LeftButton);
    QTest::mouseClick(dialog_->next_btn, Qt::LeftButton);
    // The clicked 下一步 is hidden on the second step, and Qt passes the focus of a hidden widget on
    // to another one. That may not be 取消.
    EXPECT_NE(QApplication::focusWidget(), dialog_->cancel_btn);
    dialog_->cancel_btn->setFocus();
    press_enter();
    EXPECT_TRUE(prompts_.lines().isEmpty());
    // Enter on the second step created the project, although 取消 had the focus.
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(dialog_->get_project()["project_name"], "雨夜");
}

TEST_F(CreateDialogTest, ManualModeNeedsFourValidFilesInTableOrder)
{
    fill_step1(QStringLiteral("雨夜"));
    dialog_->next_btn->click();
    choose_mode(2);
    const QString storyboard = json_file(QStringLiteral("分镜.json"), "[]");
    const QString bad_character = json_file(QStringLiteral("人物.json"), R"({"characters": null})");
    dialog_->manual_rows.value(QStringLiteral("storyboard"))->set_path(storyboard);
    // Three files are missing at this point, and only the first in the order storyboard, scene,
    // character, prop is named.
    EXPECT_EQ(create(), QStringList({"warning 提示 | 请选择 场景资源JSON"}));

    const QString scene = json_file(QStringLiteral("场景.json"), R"({"scenes": []})");
    dialog_->manual_rows.value(QStringLiteral("scene"))->set_path(scene);
    dialog_->manual_rows.value(QStringLiteral("character"))->set_path(bad_character);
    // The prop file is still missing, yet the faulty character file is reported. Each row is
    // checked for presence and content before the next one is looked at.
    EXPECT_EQ(create(),
              QStringList({"warning 格式错误 | 人物资源JSON: 人物资源 JSON 应为列表或包含 'characters' 列表的字典"}));

    const QString character = json_file(QStringLiteral("人物2.json"), "[]");
    const QString prop = json_file(QStringLiteral("物品.json"), R"({"project": "", "props": []})");
    dialog_->manual_rows.value(QStringLiteral("character"))->set_path(character);
    dialog_->manual_rows.value(QStringLiteral("prop"))->set_path(prop);
    EXPECT_TRUE(create().isEmpty());
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);

    // The project map names only the screenplay. The four resource files are handed over
    // separately by get_manual_files(), so a caller has to ask for both.
    EXPECT_EQ(dialog_->get_project(), (Json{{"project_name", "雨夜"}, {"files", {{"script", script_.toStdString()}}}}));
    const QMap<QString, QString> expected = {
        {"storyboard", storyboard}, {"scene", scene}, {"character", character}, {"prop", prop}};
    EXPECT_EQ(dialog_->get_manual_files(), expected);
}

TEST_F(CreateDialogTest, SpreadsheetModeNeedsAnExistingFile)
{
    fill_step1(QStringLiteral("雨夜"));
    dialog_->next_btn->click();
    choose_mode(1);
    EXPECT_EQ(dialog_->mode_stack->currentIndex(), 1);
    EXPECT_EQ(dialog_->excel_edit->placeholderText(), QStringLiteral("请选择分镜 Excel 文件 (*.xlsx *.xls)"));
    // An empty path and, further down, a path to no file give the same warning.
    EXPECT_EQ(create(), QStringList({"warning 提示 | 请选择有效的分镜 Excel 文件"}));

    // The "./" is gone from the path afterwards: a chosen path is tidied before it is kept. It is
    // kept although no such file exists, and 创建项目 is what refuses it.
    prompts_.files = {dir_.file(QStringLiteral("./无.xlsx"))};
    dialog_->excel_browse_btn->click();
    EXPECT_EQ(dialog_->get_excel_path(), dir_.file(QStringLiteral("无.xlsx")));
    EXPECT_EQ(create(), QStringList({"warning 提示 | 请选择有效的分镜 Excel 文件"}));

    // An old .xls passes here; the conversion afterwards decides.
    const QString xls = json_file(QStringLiteral("分镜.xls"), "x");
    prompts_.files = {xls};
    dialog_->excel_browse_btn->click();
    EXPECT_TRUE(create().isEmpty());
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(dialog_->get_mode(), cq::CreateProjectDialog::MODE_EXCEL_IMPORT);
    EXPECT_EQ(dialog_->get_excel_path(), xls);
}

TEST_F(ProjectDialogsTest, OpenDialogAcceptsOnlyAnExistingProjectFile)
{
    // The second argument is the folder the file dialog starts in, seen again in the prompt text
    // below.
    cq::OpenProjectDialog dialog(nullptr, dir_.path(), &prompts_);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打开项目"));
    EXPECT_EQ(dialog.path_edit->placeholderText(), QStringLiteral("请选择项目文件 (*.aiproj)"));

    dialog.ok_btn->click();
    EXPECT_EQ(prompts_.lines(), QStringList({"warning 提示 | 请选择项目文件"}));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    prompts_.shown.clear();
    // The folder 子 need not exist: "子/.." is removed from the text of the path without looking at
    // the disk.
    prompts_.files = {dir_.file(QStringLiteral("子/../无.aiproj"))};
    dialog.browse_btn->click();
    EXPECT_EQ(dialog.path_edit->text(), dir_.file(QStringLiteral("无.aiproj")));
    // Choosing a missing file gives no warning by itself. The check is made on OK, and the dialog
    // stays unaccepted.
    dialog.ok_btn->click();
    EXPECT_EQ(prompts_.lines(),
              QStringList({QStringLiteral("open 打开项目 | %1 | 项目文件 (*.aiproj)").arg(dir_.path()),
                           "warning 提示 | 项目文件不存在"}));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    const QString project = json_file(QStringLiteral("雨夜.aiproj"), "{}");
    // The same dialog is used again, so a refused path does not keep a later good one from being
    // accepted.
    prompts_.files = {project};
    dialog.browse_btn->click();
    dialog.ok_btn->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.get_path(), project);
}

TEST_F(ProjectDialogsTest, OpenDialogTakesATypedPathCheckedAsAChosenOne)
{
    const QString project = json_file(QStringLiteral("雨夜.aiproj"), "{}");
    // This file exists, so refusing it can only be due to its suffix.
    const QString other = json_file(QStringLiteral("分镜.json"), "[]");
    struct Case {
        QString typed;
        QString warning;  // "" when accepted
    };
    // The first path has the right suffix but no file behind it. The next two exist, one as a JSON
    // file and one as a folder, and fail on the suffix. The last has a blank on either side and is
    // accepted once trimmed.
    for (const Case& c : {Case{QStringLiteral("  ") + dir_.file(QStringLiteral("子/../无.aiproj")), "项目文件不存在"},
                          Case{other, "请选择 .aiproj 项目文件"}, Case{dir_.path(), "请选择 .aiproj 项目文件"},
                          Case{QStringLiteral(" %1 ").arg(project), QString()}}) {
        // A new dialog for each case, so neither text nor result carries over from the one before.
        cq::OpenProjectDialog dialog(nullptr, dir_.path(), &prompts_);
        prompts_.shown.clear();
        // Unlike the read-only field of the file rows, this one accepts typing, so its text
        // reaches the check without passing through a file dialog.
        ASSERT_FALSE(dialog.path_edit->isReadOnly());
        dialog.path_edit->insert(c.typed);  // as typed or pasted
        dialog.ok_btn->click();
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(prompts_.lines().isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // get_path() returns the path without the blanks that were typed around it.
            EXPECT_EQ(dialog.get_path(), project);
        } else {
            EXPECT_EQ(prompts_.lines(), QStringList({QStringLiteral("warning 提示 | ") + c.warning}))
                << c.typed.toStdString();
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
    }
}

TEST_F(ProjectDialogsTest, EveryTextIsReadableOnASmallScreen)
{
    // Comes before the dialogs so that they are built and measured under the application's theme,
    // whose fonts and margins decide what fits.
    cq::test::AppThemeScope theme;
    cq::OpenProjectDialog open(nullptr, dir_.path(), &prompts_);
    cq::CreateProjectDialog create(nullptr, &prompts_);
    for (QDialog* dialog : {static_cast<QDialog*>(&open), static_cast<QDialog*>(&create)}) {
        // The dialog has to be shown before it is measured, because its widgets get their final
        // sizes only when it is laid out on the screen.
        cq::test::show_on_small_screen(dialog);
        const QStringList faults = cq::test::clipped_texts(dialog);
        // The texts found clipped are printed one to a line, which names the widgets to look at.
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
