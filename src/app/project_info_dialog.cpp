/*
 * Builds a form from the project's fields and file paths, and on Save writes the entries back into
 * the shared Json objects. The constructor takes a snapshot of the stored file paths, fills the
 * widgets and adds one path row per entry of FILE_LABELS. Until Save passes its checks, edits live
 * only in the widgets, so Cancel leaves the Json objects as they were. Save then gathers fields
 * and rows, applies them in one call and accepts the dialog. The snapshot stays unchanged
 * throughout, which lets the changed files still be worked out afterwards.
 */
#include "app/project_info_dialog.h"

#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "ui/image_preview.h"
#include "ui/project_dialogs.h"
#include "ui/user_prompts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace cq {
namespace {

QLineEdit* line_edit(const QString& text, const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setPlaceholderText(placeholder);
    return edit;
}

}  // namespace

// A null project is replaced by a new empty object, so `*project_` can be dereferenced everywhere.
// The scene and prop documents may stay null and are passed on as raw pointers.
ProjectInfoDialog::ProjectInfoDialog(std::shared_ptr<Json> project, std::shared_ptr<Json> scene_data,
                                     std::shared_ptr<Json> prop_data, QWidget* parent, const QString& project_path,
                                     UserPrompts* prompts)
    : QDialog(parent), project_(project ? std::move(project) : std::make_shared<Json>(Json::object())),
      scene_data_(std::move(scene_data)), prop_data_(std::move(prop_data)), project_path_(project_path),
      base_folder_(project_base_folder(project_path)), prompts_(&prompts_or_widgets(prompts))
{
    // Held as the dialog's own Json value, so writing new paths into the project on Save does not
    // alter what the rows are compared with.
    files_at_opening_ = json_object(*project_, "files");

    setWindowTitle(QStringLiteral("项目信息管理"));
    apply_window_icon(this);
    setMinimumWidth(600);
    resize(700, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    const ProjectInfoFields fields = initial_project_info(*project_, scene_data_.get(), prop_data_.get());
    auto* form = new QFormLayout();
    form->setSpacing(10);
    name_edit = line_edit(fields.project_name, QStringLiteral("请输入项目名称"), this);
    form->addRow(QStringLiteral("项目名称:"), name_edit);
    rules_edit = new QPlainTextEdit(fields.global_rules, this);
    rules_edit->setMinimumHeight(40);
    rules_edit->setStyleSheet(
        QStringLiteral("border: 1px solid #ddd; border-radius: 4px; padding: 5px; font-size: %1px;")
            .arg(get_prompt_font_size()));
    form->addRow(QStringLiteral("全局规则:"), rules_edit);
    era_edit = line_edit(fields.era, QStringLiteral("请输入时代背景"), this);
    form->addRow(QStringLiteral("时代背景:"), era_edit);
    voice_ch_edit = line_edit(fields.narration_voice_ch, QStringLiteral("中文旁白音色标识（如 male-qn-qingse）"), this);
    form->addRow(QStringLiteral("中文旁白音色:"), voice_ch_edit);
    voice_en_edit = line_edit(fields.narration_voice_en, QStringLiteral("外语旁白音色标识（Voice ID）"), this);
    form->addRow(QStringLiteral("外语旁白音色:"), voice_en_edit);
    layout->addLayout(form);

    auto* files_title = new QLabel(QStringLiteral("项目文件:"), this);
    files_title->setStyleSheet(QStringLiteral("font-weight: bold; color: #333;"));
    layout->addWidget(files_title);
    auto* rows = new QVBoxLayout();
    rows->setSpacing(8);
    std::vector<QLabel*> row_labels;
    for (const ProjectFileLabel& entry : FILE_LABELS()) {
        // The two branches create different classes, so one is cast to PathRow* to give the
        // conditional expression a common type.
        PathRow* row = entry.key == QLatin1String("script")
                           ? static_cast<PathRow*>(new ScriptFileRow(this, prompts_))
                           : new FileSelectorRow(entry.key, entry.label, this, prompts_);
        row->set_base_folder(base_folder_);
        row->set_path(absolute_project_file(json_str(files_at_opening_, entry.key.toUtf8().constData()), base_folder_));
        // The map iterates in key order, not in the order the rows are shown, so code that uses it
        // must go by key.
        file_rows.insert(entry.key, row);
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        auto* label = new QLabel(entry.label + QStringLiteral(":"), this);
        row_labels.push_back(label);
        line->addWidget(label);
        line->addWidget(row, 1);
        rows->addLayout(line);
    }
    // One width for all labels so the path fields line up: 90 px, or the
    // widest label where the font makes 90 px too narrow to show it whole.
    int label_width = 90;
    // With hints of 72 and 104 px every label becomes 104 px wide; if none exceeds 90, all get 90.
    // The widths are set in a second pass because the maximum is known only after the last label.
    for (const QLabel* label : row_labels)
        label_width = std::max(label_width, label->sizeHint().width());
    for (QLabel* label : row_labels)
        label->setFixedWidth(label_width);
    layout->addLayout(rows);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    save_btn = buttons->button(QDialogButtonBox::Save);
    cancel_btn = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // Save goes through `_on_save` rather than straight to accept(), so a failed check leaves the
    // dialog open with its entries intact.
    connect(buttons, &QDialogButtonBox::accepted, this,
            guarded(QStringLiteral("项目信息: 保存"), [this] { _on_save(); }));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QMap<QString, QString> ProjectInfoDialog::row_paths() const
{
    QMap<QString, QString> paths;
    for (auto it = file_rows.cbegin(); it != file_rows.cend(); ++it)
        paths.insert(it.key(), it.value()->get_path());
    return paths;
}

// Compares the rows as they are now, so the answer follows the user's edits and can be asked
// before or after Save.
QStringList ProjectInfoDialog::get_changed_files() const
{
    return changed_project_files(files_at_opening_, row_paths());
}

void ProjectInfoDialog::_on_save()
{
    // Trimming serves the test only: a name of three spaces is refused, while " A " is handed on
    // with its spaces.
    if (name_edit->text().trimmed().isEmpty()) {
        prompts_->warning(this, QStringLiteral("提示"), QStringLiteral("项目名称不能为空"));
        return;
    }
    // An unset guard counts as consent.
    if (save_guard) {
        const QString refusal = save_guard();
        if (!refusal.isEmpty()) {
            prompts_->warning(this, QStringLiteral("提示"), refusal);
            return;
        }
    }
    // The values are matched by position, so their order must follow the members of
    // ProjectInfoFields; two swapped texts would still compile.
    const ProjectInfoFields fields{name_edit->text(), rules_edit->toPlainText(), era_edit->text(),
                                   voice_ch_edit->text(), voice_en_edit->text()};
    QMap<QString, QString> rows;
    for (auto it = file_rows.cbegin(); it != file_rows.cend(); ++it)
        rows.insert(it.key(), absolute_project_file(it.value()->get_path(), base_folder_));
    // The result is stored before accept(), which emits `accepted`, so a directly connected
    // handler can already read changed_documents().
    changed_documents_ = apply_project_info(*project_, scene_data_.get(), prop_data_.get(), fields, rows);
    accept();
}

}  // namespace cq
