/*
 * Provides rows that hold a file path and the two dialogs that collect what is needed to create or
 * open a project. A row fills its path through a file prompt, either by choosing a file or by
 * making a new one, which is written at once and stays even if the dialog is cancelled.
 * CreateProjectDialog spreads its input over two pages, checks both before accepting, and leaves
 * the values in its widgets for the caller to fetch through the getters. OpenProjectDialog does
 * the same for one project file. Neither dialog creates or loads the project itself.
 */
#include "ui/project_dialogs.h"

#include "data/errors.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace cq {
namespace {

const QString JSON_FILTER = QStringLiteral("JSON文件 (*.json)");
const QString SCRIPT_FILTER = QStringLiteral("文本/Markdown文件 (*.txt *.md);;所有文件 (*.*)");
const QString FORMAT_ERROR = QStringLiteral("格式错误");
const QString NOTICE = QStringLiteral("提示");
const QString NOTE_STYLE = QStringLiteral("color: #666; font-size: 11px;");

QLabel* note_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(NOTE_STYLE);
    label->setWordWrap(true);
    return label;
}

QPushButton* styled_button(const QString& text, const QString& kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    style_button(button, kind);
    return button;
}

// A read-only path field taking the spare width, and its "浏览..." button.
QHBoxLayout* browse_row(QWidget* parent, const QString& placeholder, QLineEdit*& edit, QPushButton*& button)
{
    // The layout has no parent yet: the caller adds it to another layout, which takes it over. The
    // field and the button already belong to `parent` and are handed back through the two
    // reference parameters.
    auto* row = new QHBoxLayout();
    edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setPlaceholderText(placeholder);
    row->addWidget(edit, 1);
    button = styled_button(QStringLiteral("浏览..."), QStringLiteral("primary"), parent);
    row->addWidget(button);
    return row;
}

}  // namespace

// --- path rows ----------------------------------------------------------------------

PathRow::PathRow(const QString& placeholder, UserPrompts* prompts, QWidget* parent)
    : QWidget(parent), prompts_(&prompts_or_widgets(prompts))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    path_edit = new QLineEdit(this);
    // The user cannot type here, so the text changes only through set_path and is normalized
    // there.
    path_edit->setReadOnly(true);
    path_edit->setPlaceholderText(placeholder);
    layout->addWidget(path_edit, 1);
    select_btn = styled_button(QStringLiteral("选择"), QStringLiteral("primary"), this);
    create_btn = styled_button(QStringLiteral("新建"), QStringLiteral("success"), this);
    layout->addWidget(select_btn);
    layout->addWidget(create_btn);
    // Errors inside a click (a folder that cannot be made) are shown, never thrown into the event loop.
    const auto guarded_click = [this](void (PathRow::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& e) {
                this->prompts().warning(this, QStringLiteral("错误"), error_text(e));
            }
        };
    };
    // The pointers name PathRow's handlers, but the call is made at click time, when the row is
    // fully built, and so reaches the handler of the derived row.
    connect(select_btn, &QPushButton::clicked, this, guarded_click(&PathRow::_on_select));
    connect(create_btn, &QPushButton::clicked, this, guarded_click(&PathRow::_on_create));
}

QString PathRow::get_path() const
{
    return normalize_path(path_edit->text().trimmed());
}

void PathRow::set_path(const QString& path)
{
    // A blank path clears the row instead of being resolved to the base folder.
    if (path.trimmed().isEmpty()) {
        path_edit->setText(QString());
        return;
    }
    QString shown = normalize_path(path);
    // A relative path is taken from the base folder: with "D:/film" as base, "data/a.json" stands
    // for "D:/film/data/a.json". Without a base folder it stays relative.
    if (!base_folder_.isEmpty() && QDir::isRelativePath(shown))
        shown = normalize_path(QDir(base_folder_).filePath(shown));
    path_edit->setText(shown);
}

QString PathRow::dialog_start() const
{
    // With no base folder the choice of a start folder is left to the prompt. Otherwise the prompt
    // opens beside the current file, or in the base folder while the row is empty.
    if (base_folder_.isEmpty())
        return QString();
    const QString path = get_path();
    return path.isEmpty() ? base_folder_ : path_dirname(path);
}

QString PathRow::proposed_file(const QString& name) const
{
    // With a base folder the proposal is a full path inside it, so the save prompt opens there;
    // otherwise it is the bare name.
    return base_folder_.isEmpty() ? name : QDir(base_folder_).filePath(name);
}

FileSelectorRow::FileSelectorRow(const QString& file_type, const QString& label, QWidget* parent, UserPrompts* prompts)
    : PathRow(QStringLiteral("请选择%1").arg(label), prompts, parent), file_type_(file_type)
{
    // The cq:: is needed because the parameter file_type hides the function of that name. For a
    // type that is not known, the given label is used in the prompts.
    const FileTypeInfo* info = cq::file_type(file_type);
    type_label_ = info ? info->label : label;
}

bool FileSelectorRow::take_if_valid(const QString& path)
{
    // The file is checked before the row changes, so a file of the wrong format leaves the earlier
    // path standing.
    const auto [ok, message] = validate_json_file(file_type_, path);
    if (!ok) {
        prompts().warning(this, FORMAT_ERROR, message);
        return false;
    }
    set_path(path);
    return true;
}

void FileSelectorRow::_on_select()
{
    const QString chosen =
        prompts().open_file_name(this, QStringLiteral("选择%1").arg(type_label_), dialog_start(), JSON_FILTER);
    if (!chosen.isEmpty())
        take_if_valid(chosen);
}

void FileSelectorRow::_on_create()
{
    const FileTypeInfo* info = cq::file_type(file_type_);
    const QString chosen = prompts().save_file_name(this, QStringLiteral("新建%1").arg(type_label_),
                                                    proposed_file(info ? info->default_name : QString()), JSON_FILTER);
    if (chosen.isEmpty())
        return;
    const QString path = normalize_path(chosen);
    // Picking an existing file in the save prompt does not empty it: it is checked and taken as if
    // it had been selected.
    if (QFileInfo::exists(path)) {
        take_if_valid(path);
        return;
    }
    // If the file cannot be made, the exception skips set_path, the earlier path stays, and the
    // click guard in PathRow shows the error.
    set_path(create_empty_json(file_type_, path));
}

ScriptFileRow::ScriptFileRow(QWidget* parent, UserPrompts* prompts)
    : PathRow(QStringLiteral("请选择剧本文件"), prompts, parent)
{}

void ScriptFileRow::_on_select()
{
    const QString chosen =
        prompts().open_file_name(this, QStringLiteral("选择剧本文件"), dialog_start(), SCRIPT_FILTER);
    if (!chosen.isEmpty())
        set_path(chosen);
}

void ScriptFileRow::_on_create()
{
    const QString chosen = prompts().save_file_name(this, QStringLiteral("新建剧本文件"),
                                                    proposed_file(QStringLiteral("剧本.txt")), SCRIPT_FILTER);
    if (chosen.isEmpty())
        return;
    const QString path = normalize_path(chosen);
    // An existing screenplay is taken as it is, with its content untouched.
    if (!QFileInfo::exists(path)) {
        // NewOnly: a file that appeared meanwhile is never truncated.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Returning here keeps the row on its earlier path rather than on a file that was not
            // made.
            prompts().warning(this, QStringLiteral("创建失败"),
                              QStringLiteral("无法创建剧本文件: %1").arg(file.errorString()));
            return;
        }
    }
    // By now a newly made file has been closed, since the QFile went out of scope with the block
    // above.
    set_path(path);
}

// --- create dialog -----------------------------------------------------------------------

CreateProjectDialog::CreateProjectDialog(QWidget* parent, UserPrompts* prompts)
    : QDialog(parent), prompts_(&prompts_or_widgets(prompts))
{
    setWindowTitle(QStringLiteral("创建新项目"));
    apply_window_icon(this);
    setMinimumWidth(620);
    resize(720, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    step_label = new QLabel(this);
    step_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12px; color: #333;"));
    layout->addWidget(step_label);
    // Both pages are built up front: the loop over the buttons below and show_step rely on the
    // widgets of both.
    step1_ = build_step1();
    step2_ = build_step2();
    layout->addWidget(step1_);
    layout->addWidget(step2_);
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    prev_btn = new QPushButton(QStringLiteral("< 上一步"), this);
    next_btn = styled_button(QStringLiteral("下一步 >"), QStringLiteral("primary"), this);
    create_btn = styled_button(QStringLiteral("创建项目"), QStringLiteral("success"), this);
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    for (QPushButton* b : {prev_btn, next_btn, create_btn, cancel_btn})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    // Enter goes forward (show_step makes 下一步 or 创建项目 the default); every
    // other button takes a click or Space, never Enter: the focus resting on
    // 上一步 or 取消 cannot drop what was typed, nor on the 选择 that just chose
    // the screenplay open the file dialog again.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        // findChildren searches all levels, so the buttons inside the path rows of both pages are
        // covered as well. A button created after this loop would keep its automatic default and
        // could take Enter.
        if (b != next_btn && b != create_btn)
            b->setAutoDefault(false);
    }

    connect(prev_btn, &QPushButton::clicked, this, [this] { _go_prev(); });
    connect(next_btn, &QPushButton::clicked, this, [this] { _go_next(); });
    connect(create_btn, &QPushButton::clicked, this, [this] { _on_create_project(); });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last because it shows, hides and focuses widgets from both pages and the button bar.
    show_step(1);
}

QWidget* CreateProjectDialog::build_step1()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout();
    form->setSpacing(8);
    name_edit = new QLineEdit(page);
    name_edit->setPlaceholderText(QStringLiteral("请输入项目名称"));
    form->addRow(QStringLiteral("项目名称:"), name_edit);
    script_row = new ScriptFileRow(page, prompts_);
    form->addRow(QStringLiteral("剧本文件:"), script_row);
    layout->addLayout(form);
    layout->addWidget(note_label(QStringLiteral("剧本文件用于后续生成分镜和资料文件。"), page));
    return page;
}

QWidget* CreateProjectDialog::build_step2()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    mode_group = new QButtonGroup(page);
    mode_group->setExclusive(true);
    // The position in this list becomes the button id, which is also the page index in mode_stack
    // and the case number in get_mode. Adding or moving a mode means changing all three together.
    const QStringList texts = {QStringLiteral("根据剧本生成分镜和所有资源文件"),
                               QStringLiteral("导入分镜 Excel 表格并生成所有资源文件"),
                               QStringLiteral("选择已有分镜 JSON 文件和其它资源文件")};
    for (int id = 0; id < texts.size(); ++id) {
        auto* radio = new QRadioButton(texts[id], page);
        mode_group->addButton(radio, id);
        layout->addWidget(radio);
    }
    // Matches the page the stack shows at first, so the two agree before any click.
    mode_group->button(0)->setChecked(true);

    mode_stack = new QStackedWidget(page);
    // Script split: a note only.
    mode_stack->addWidget(
        note_label(QStringLiteral("将创建空的分镜 JSON 和资料文件，\n项目创建完成后自动打开「剧本拆分」对话框，\n"
                                  "在其中配置大模型和规则后开始拆分。"),
                   mode_stack));
    // Spreadsheet.
    auto* excel_page = new QWidget(mode_stack);
    auto* excel_layout = new QVBoxLayout(excel_page);
    excel_layout->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* excel_row =
        browse_row(excel_page, QStringLiteral("请选择分镜 Excel 文件 (*.xlsx *.xls)"), excel_edit, excel_browse_btn);
    // Position 0 puts the caption in front of the field and button that browse_row has already
    // added.
    excel_row->insertWidget(0, new QLabel(QStringLiteral("分镜 Excel:"), excel_page));
    excel_layout->addLayout(excel_row);
    excel_layout->addWidget(note_label(
        QStringLiteral("将 Excel 转换为分镜 JSON，\n并自动创建空的场景 / 人物 / 物品资料文件。"), excel_page));
    excel_layout->addStretch();
    mode_stack->addWidget(excel_page);
    // Manual: one row per data file.
    auto* manual_page = new QWidget(mode_stack);
    auto* manual_layout = new QVBoxLayout(manual_page);
    manual_layout->setContentsMargins(0, 0, 0, 0);
    auto* manual_form = new QFormLayout();
    for (const FileTypeInfo& t : FILE_TYPES()) {
        auto* row = new FileSelectorRow(QString::fromLatin1(t.key), t.label, manual_page, prompts_);
        // Stored under the type key, which check_step2 and get_manual_files use to find the row
        // again.
        manual_rows.insert(QString::fromLatin1(t.key), row);
        manual_form->addRow(t.label + QStringLiteral(":"), row);
    }
    manual_layout->addLayout(manual_form);
    manual_layout->addWidget(
        note_label(QStringLiteral("4 个 JSON 文件都需要指定；新建会生成空 JSON，选择会校验格式。"), manual_page));
    manual_layout->addStretch();
    mode_stack->addWidget(manual_page);
    layout->addWidget(mode_stack);

    // The button id is passed straight on as the page index. idClicked follows clicks and not
    // setChecked, so code that checks a radio button itself must also switch the page.
    connect(mode_group, &QButtonGroup::idClicked, mode_stack, &QStackedWidget::setCurrentIndex);
    connect(excel_browse_btn, &QPushButton::clicked, this, [this] { _browse_excel(); });
    return page;
}

void CreateProjectDialog::show_step(int step)
{
    step_ = step;
    const bool first = step == 1;
    // The pages are hidden, not rebuilt, so what was entered on either one survives going back and
    // forth.
    step1_->setVisible(first);
    step2_->setVisible(!first);
    step_label->setText(first ? QStringLiteral("第 1 步 / 共 2 步：填写项目名称并选择剧本")
                              : QStringLiteral("第 2 步 / 共 2 步：选择创建方式"));
    prev_btn->setVisible(!first);
    next_btn->setVisible(first);
    create_btn->setVisible(!first);
    next_btn->setDefault(first);
    create_btn->setDefault(!first);
    // The button pressed has just been hidden: the focus goes to the step's
    // first input, not on to whatever button follows.
    if (first)
        name_edit->setFocus();
    else if (QAbstractButton* mode = mode_group->checkedButton())
        mode->setFocus();
}

bool CreateProjectDialog::check_step1()
{
    // Trimmed, so a name of nothing but spaces counts as empty; get_project trims it the same way.
    if (name_edit->text().trimmed().isEmpty()) {
        prompts().warning(this, NOTICE, QStringLiteral("请输入项目名称"));
        return false;
    }
    if (script_row->get_path().isEmpty()) {
        prompts().warning(this, NOTICE, QStringLiteral("请选择剧本文件"));
        return false;
    }
    return true;
}

bool CreateProjectDialog::check_step2()
{
    // Only the chosen mode is checked. Splitting a screenplay needs no further file and passes at
    // once, even if paths were entered under another mode. Checking stops at the first problem, so
    // the user sees one warning at a time.
    const QString mode = get_mode();
    if (mode == MODE_EXCEL_IMPORT) {
        const QString excel = get_excel_path();
        if (excel.isEmpty() || !QFileInfo::exists(excel)) {
            prompts().warning(this, NOTICE, QStringLiteral("请选择有效的分镜 Excel 文件"));
            return false;
        }
    } else if (mode == MODE_MANUAL) {
        for (const FileTypeInfo& t : FILE_TYPES()) {
            // build_step2 inserted a row under the same key for each entry of FILE_TYPES, so the
            // lookup finds one.
            const QString path = manual_rows.value(QString::fromLatin1(t.key))->get_path();
            if (path.isEmpty()) {
                prompts().warning(this, NOTICE, QStringLiteral("请选择 %1").arg(t.label));
                return false;
            }
            // The file was checked when it was selected, but it may have been changed or removed
            // since, so it is checked again before the dialog accepts.
            const auto [ok, message] = validate_json_file(QString::fromLatin1(t.key), path);
            if (!ok) {
                prompts().warning(this, FORMAT_ERROR, t.label + QStringLiteral(": ") + message);
                return false;
            }
        }
    }
    return true;
}

void CreateProjectDialog::_go_next()
{
    if (check_step1())
        show_step(2);
}

void CreateProjectDialog::_go_prev()
{
    show_step(1);
}

void CreateProjectDialog::_browse_excel()
{
    const QString chosen = prompts().open_file_name(this, QStringLiteral("选择分镜 Excel 文件"), QString(),
                                                    QStringLiteral("Excel 文件 (*.xlsx *.xls)"));
    if (!chosen.isEmpty())
        excel_edit->setText(normalize_path(chosen));
}

void CreateProjectDialog::_on_create_project()
{
    // Step 1 is checked again here, and && keeps step 2 from adding a second warning when step 1
    // fails.
    if (check_step1() && check_step2())
        accept();
}

Json CreateProjectDialog::get_project() const
{
    // Holds just the name and the screenplay; the mode and the other files come from get_mode,
    // get_excel_path and get_manual_files. toStdString gives UTF-8, so Chinese names and paths are
    // kept intact.
    return Json{{"project_name", name_edit->text().trimmed().toStdString()},
                {"files", Json{{"script", script_row->get_path().toStdString()}}}};
}

QString CreateProjectDialog::get_mode() const
{
    switch (mode_group->checkedId()) {
    case 1:
        return MODE_EXCEL_IMPORT;
    case 2:
        return MODE_MANUAL;
    // Covers id 0, and also the -1 that Qt returns when no button is checked.
    default:
        return MODE_SCRIPT_SPLIT;
    }
}

QString CreateProjectDialog::get_excel_path() const
{
    return normalize_path(excel_edit->text().trimmed());
}

QMap<QString, QString> CreateProjectDialog::get_manual_files() const
{
    QMap<QString, QString> files;
    // Gives one entry per data file whatever the mode, with the path as the row holds it. Only in
    // manual mode has check_step2 made sure that the paths are filled in and the files valid.
    for (auto it = manual_rows.cbegin(); it != manual_rows.cend(); ++it)
        files.insert(it.key(), it.value()->get_path());
    return files;
}

// --- open dialog ------------------------------------------------------------------------------

OpenProjectDialog::OpenProjectDialog(QWidget* parent, const QString& start_dir, UserPrompts* prompts)
    : QDialog(parent), prompts_(&prompts_or_widgets(prompts)), start_dir_(start_dir)
{
    setWindowTitle(QStringLiteral("打开项目"));
    apply_window_icon(this);
    setMinimumWidth(500);
    resize(600, 120);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(browse_row(this, QStringLiteral("请选择项目文件 (*.aiproj)"), path_edit, browse_btn));
    // A path may be typed or pasted as well as chosen; 确定 checks it the same way.
    path_edit->setReadOnly(false);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_btn = box->button(QDialogButtonBox::Ok);
    cancel_btn = box->button(QDialogButtonBox::Cancel);
    layout->addWidget(box);

    connect(browse_btn, &QPushButton::clicked, this, [this] { _browse(); });
    // Goes to _on_ok rather than straight to accept, so the dialog stays open when the path is
    // turned down.
    connect(box, &QDialogButtonBox::accepted, this, [this] { _on_ok(); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void OpenProjectDialog::_browse()
{
    const QString chosen =
        prompts().open_file_name(this, QStringLiteral("打开项目"), start_dir_, QStringLiteral("项目文件 (*.aiproj)"));
    // Cancelling the prompt keeps whatever was typed before.
    if (!chosen.isEmpty())
        path_edit->setText(normalize_path(chosen));
}

void OpenProjectDialog::_on_ok()
{
    const QString path = get_path();
    if (path.isEmpty()) {
        prompts().warning(this, NOTICE, QStringLiteral("请选择项目文件"));
        return;
    }
    // Tested before the kind of file, so a mistyped path is reported as missing and not as the
    // wrong type.
    if (!QFileInfo::exists(path)) {
        prompts().warning(this, NOTICE, QStringLiteral("项目文件不存在"));
        return;
    }
    // A folder named "film.aiproj" exists and has the right ending, but isFile turns it down. The
    // ending is compared without regard to letter case, so "FILM.AIPROJ" passes.
    if (!QFileInfo(path).isFile() || !path.endsWith(PROJECT_FILE_SUFFIX, Qt::CaseInsensitive)) {
        prompts().warning(this, NOTICE, QStringLiteral("请选择 .aiproj 项目文件"));
        return;
    }
    accept();
}

QString OpenProjectDialog::get_path() const
{
    // A typed path gets the same form as one chosen through the prompt, and surrounding spaces
    // from pasting are dropped.
    return normalize_path(path_edit->text().trimmed());
}

}  // namespace cq
