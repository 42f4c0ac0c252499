// Storyboard spreadsheets and the LLM rewrite on the open storyboard:
// importing a spreadsheet as a new storyboard file, filling keys the open
// shots lack, syncing the open shots from an edited spreadsheet, and applying
// an LLM rewrite. Sync and rewrite replace the shot list whole but carry over
// every generated picture, video and audio file of the shots they replace.
#include "app/crash_guard.h"
#include "app/main_window.h"
#include "app/spreadsheet_sync.h"
#include "data/errors.h"
#include "data/excel_converter.h"
#include "data/path_utils.h"
#include "ui/dialog_manager.h"

#include <QListWidget>
#include <QSettings>
#include <QStatusBar>

namespace cq {
namespace {

const QString LAST_FILE = QStringLiteral("last_file");
const QString EXCEL_FILTER = QStringLiteral("Excel 文件 (*.xlsx *.xls)");
const QString NO_STORYBOARD = QStringLiteral("请先打开一个分镜 JSON 文件");

// The spreadsheet's path with its extension replaced by ".json".
QString json_path_beside(const QString& spreadsheet)
{
    const int separator = std::max(spreadsheet.lastIndexOf(QLatin1Char('/')), spreadsheet.lastIndexOf(QLatin1Char('\\')));
    const int dot = spreadsheet.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > separator + 1 ? spreadsheet.left(dot) : spreadsheet;
    return stem + QStringLiteral(".json");
}

}  // namespace

Json& MainWindow::_preserve_generated_media(const Json& old_shots, Json& new_shots)
{
    return preserve_generated_media(old_shots, new_shots);
}

void MainWindow::import_excel_storyboard()
{
    raise();
    activateWindow();
    const QString spreadsheet = services_.prompts->open_file_name(this, QStringLiteral("选择分镜 Excel 文件"),
                                                                  get_safe_default_dir(LAST_FILE), EXCEL_FILTER);
    if (spreadsheet.isEmpty())
        return;
    const SpreadsheetConversion converted = services_.convert_storyboard_spreadsheet(spreadsheet);
    if (!converted.ok) {
        services_.prompts->error(this, QStringLiteral("导入失败"), converted.message);
        return;
    }
    const QString chosen = services_.prompts->save_file_name(this, QStringLiteral("保存为 JSON 文件"),
                                                             json_path_beside(spreadsheet),
                                                             QStringLiteral("JSON文件 (*.json)"));
    if (chosen.isEmpty())
        return;
    const QString json_path = normalize_path(chosen);
    try {
        excel_converter::save_json(json_path, converted.shots);
    } catch (const std::exception& e) {
        services_.prompts->error(this, QStringLiteral("保存失败"),
                                 QStringLiteral("写入 JSON 文件失败: %1").arg(error_text(e)));
        return;
    }
    services_.prompts->information(this, QStringLiteral("导入成功"),
                                   QStringLiteral("%1\n已保存至: %2").arg(converted.message, json_path));
    if (services_.prompts->confirm(this, QStringLiteral("打开文件"), QStringLiteral("是否立即打开生成的 JSON 文件？")))
        load_file(json_path);
    settings->setValue(LAST_FILE, spreadsheet);
}

void MainWindow::import_excel_new_fields()
{
    Json* shots = current_shots();
    if (current_file.isEmpty() || !shots) {
        services_.prompts->warning(this, QStringLiteral("提示"), NO_STORYBOARD);
        return;
    }
    raise();
    activateWindow();
    const QString spreadsheet = services_.prompts->open_file_name(
        this, QStringLiteral("选择要导入字段的分镜 Excel 文件"), get_safe_default_dir(LAST_FILE), EXCEL_FILTER);
    if (spreadsheet.isEmpty())
        return;
    const SpreadsheetConversion converted = services_.convert_storyboard_spreadsheet(spreadsheet);
    if (!converted.ok) {
        services_.prompts->error(this, QStringLiteral("导入失败"), converted.message);
        return;
    }
    // The file dialog ran an event loop: take the list afresh.
    shots = current_shots();
    if (!shots)
        return;
    const FieldImport import = fill_missing_fields(*shots, converted.shots);
    if (import.filled_fields == 0) {
        services_.prompts->information(this, QStringLiteral("导入完成"), QStringLiteral("没有需要补充的字段"));
        return;
    }
    const int shown = current_index;
    load_storyboard_list();
    if (shown >= 0 && shown < static_cast<int>(shots->size()))
        select_storyboard_row(shown);
    if (!save_current_data())
        return;  // the failure has been shown; the filled values stay in memory
    services_.prompts->information(this, QStringLiteral("导入成功"), field_import_report(import, converted.headers));
    settings->setValue(LAST_FILE, spreadsheet);
}

void MainWindow::sync_storyboard_from_excel()
{
    if (current_file.isEmpty() || !current_shots()) {
        services_.prompts->warning(this, QStringLiteral("提示"), NO_STORYBOARD);
        return;
    }
    raise();
    activateWindow();
    const QString spreadsheet = services_.prompts->open_file_name(this, QStringLiteral("选择修改后的分镜 Excel 文件"),
                                                                  path_dirname(current_file), EXCEL_FILTER);
    if (spreadsheet.isEmpty())
        return;
    const SpreadsheetConversion converted = services_.convert_storyboard_spreadsheet(spreadsheet);
    if (!converted.ok) {
        services_.prompts->error(this, QStringLiteral("同步失败"), converted.message);
        return;
    }
    Json* shots = current_shots();
    if (!shots)
        return;
    Json synced = converted.shots;
    *shots = std::move(_preserve_generated_media(*shots, synced));
    load_storyboard_list();
    select_storyboard_row(0);
    if (!save_current_data())
        return;  // the failure has been shown; the synced shots stay in memory
    services_.prompts->information(
        this, QStringLiteral("同步完成"),
        QStringLiteral("%1\n已同步回系统并保存到:\n%2\n\n已生成的图片/视频/音频路径已按分镜号自动保留。")
            .arg(converted.message, current_file));
    settings->setValue(LAST_FILE, spreadsheet);
}

void MainWindow::open_storyboard_llm_dialog()
{
    const Json* shots = current_shots();
    if (current_file.isEmpty() || !shots) {
        services_.prompts->warning(this, QStringLiteral("提示"), NO_STORYBOARD);
        return;
    }
    if (shots->empty()) {
        services_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("当前没有分镜数据"));
        return;
    }
    StoryboardLLMEditDialog* created = nullptr;
    if (!_dialog_manager->current_dialog<StoryboardLLMEditDialog>()) {
        created = services_.script_tools->create_storyboard_llm_edit_dialog(*shots, current_file, this);
        if (!created) {
            show_not_available(QStringLiteral("大模型修改分镜"));
            return;
        }
    }
    // The rewrite belongs to the storyboard open now, whatever is open when
    // the user accepts it.
    const QString storyboard_path = current_file;
    _dialog_manager->open_dialog<StoryboardLLMEditDialog>(
        [created]() -> QObject* { return created; },
        [this, storyboard_path](StoryboardLLMEditDialog* dialog) {
            connect(dialog, &QDialog::accepted, this,
                    guarded(QStringLiteral("大模型修改分镜"), [this, dialog, storyboard_path] {
                        _on_storyboard_llm_edit_accepted(dialog, storyboard_path);
                    }));
        });
}

void MainWindow::_on_storyboard_llm_edit_accepted(StoryboardLLMEditDialog* dialog, const QString& storyboard_path)
{
    Json result = dialog->result_shots();
    if (!result.is_array() || result.empty())
        return;
    Json* shots = current_shots();
    if (!shots || normalize_path(current_file) != normalize_path(storyboard_path)) {
        services_.prompts->warning(
            this, QStringLiteral("提示"),
            QStringLiteral("大模型修改的是分镜文件:\n%1\n\n该文件已不是当前打开的分镜，修改未应用。").arg(storyboard_path));
        return;
    }
    // The shots open now, not a copy from when the dialog opened: media that
    // arrived meanwhile are carried over too.
    *shots = std::move(_preserve_generated_media(*shots, result));
    const int count = static_cast<int>(shots->size());
    load_storyboard_list();
    select_storyboard_row(0);
    if (save_current_data())
        status_bar->showMessage(QStringLiteral("大模型修改分镜完成：%1 个分镜已保存").arg(count));
}

}  // namespace cq
