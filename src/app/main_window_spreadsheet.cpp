// Storyboard spreadsheets and the LLM rewrite on the open storyboard:
// importing a spreadsheet as a new storyboard file, filling keys the open
// shots lack, syncing the open shots from an edited spreadsheet, and applying
// an LLM rewrite. Sync and rewrite replace the shot list whole but carry over
// every generated picture, video and audio file of the shots they replace.
#include "app/main_window.h"
#include "app/storyboard_page.h"
#include "data/crash_guard.h"
#include "data/errors.h"
#include "data/excel_converter.h"
#include "data/path_utils.h"
#include "scriptsplit/storyboard_rewrite.h"
#include "workspace/record_pairing.h"
#include "workspace/spreadsheet_sync.h"

#include <QListWidget>
#include <QSettings>
#include <QStatusBar>

namespace cq {
namespace {

const QString EXCEL_FILTER = QStringLiteral("Excel 文件 (*.xlsx *.xls)");

// The spreadsheet's path with its extension replaced by ".json".
QString json_path_beside(const QString& spreadsheet)
{
    const int separator =
        std::max(spreadsheet.lastIndexOf(QLatin1Char('/')), spreadsheet.lastIndexOf(QLatin1Char('\\')));
    const int dot = spreadsheet.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > separator + 1 ? spreadsheet.left(dot) : spreadsheet;
    return stem + QStringLiteral(".json");
}

}  // namespace

Json* MainWindow::shots_of_open_storyboard()
{
    Json* shots = current_file().isEmpty() ? nullptr : workspace_.records(KIND_STORYBOARD);
    if (!shots)
        services_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("请先打开一个分镜 JSON 文件"));
    return shots;
}

bool MainWindow::replace_shots_keeping_media(Json new_shots, const std::vector<int>& source)
{
    Json* shots = workspace_.records(KIND_STORYBOARD);
    if (!shots)
        return false;
    const Json before = std::move(*shots);
    *shots = std::move(preserve_generated_media(before, new_shots, source));
    // Every position is void: the views bind to the new list. A shot keeps
    // its jobs with the shot that continues it, as it keeps its media.
    workspace_.notify_records_rewritten(KIND_STORYBOARD, before, source);
    storyboard_page_->select_storyboard_row(0);
    return workspace_.commit(KIND_STORYBOARD);  // a failure has been shown; the new shots stay in memory
}

std::optional<MainWindow::ChosenSpreadsheet> MainWindow::choose_spreadsheet(const QString& title,
                                                                            const QString& start_dir,
                                                                            const QString& failure_title)
{
    raise();
    activateWindow();
    ChosenSpreadsheet chosen;
    chosen.path = services_.prompts->open_file_name(this, title, start_dir, EXCEL_FILTER);
    if (chosen.path.isEmpty())
        return std::nullopt;
    chosen.converted = services_.convert_storyboard_spreadsheet(chosen.path);
    if (!chosen.converted.ok) {
        services_.prompts->error(this, failure_title, chosen.converted.message);
        return std::nullopt;
    }
    return chosen;
}

void MainWindow::import_excel_storyboard()
{
    const auto spreadsheet = choose_spreadsheet(QStringLiteral("选择分镜 Excel 文件"),
                                                get_safe_default_dir(LAST_FILE_KEY), QStringLiteral("导入失败"));
    if (!spreadsheet)
        return;
    const SpreadsheetConversion& converted = spreadsheet->converted;
    const QString chosen =
        services_.prompts->save_file_name(this, QStringLiteral("保存为 JSON 文件"), json_path_beside(spreadsheet->path),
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
    // The import replaced the file of the open storyboard: the document follows
    // the file, so a later save never puts the old shots back over it.
    if (!current_file().isEmpty() && normalize_path(current_file()) == json_path)
        on_tool_files_written({json_path});
    services_.prompts->information(this, QStringLiteral("导入成功"),
                                   QStringLiteral("%1\n已保存至: %2").arg(converted.message, json_path));
    if (services_.prompts->confirm(this, QStringLiteral("打开文件"), QStringLiteral("是否立即打开生成的 JSON 文件？")))
        load_file(json_path);
    settings_->setValue(LAST_FILE_KEY, spreadsheet->path);
}

void MainWindow::import_excel_new_fields()
{
    if (!shots_of_open_storyboard())
        return;
    const auto spreadsheet = choose_spreadsheet(QStringLiteral("选择要导入字段的分镜 Excel 文件"),
                                                get_safe_default_dir(LAST_FILE_KEY), QStringLiteral("导入失败"));
    if (!spreadsheet)
        return;
    // The file dialog ran an event loop: take the list afresh.
    Json* shots = workspace_.records(KIND_STORYBOARD);
    if (!shots)
        return;
    const FieldImport import = fill_missing_fields(*shots, spreadsheet->converted.shots);
    if (import.filled_fields == 0) {
        services_.prompts->information(this, QStringLiteral("导入完成"), QStringLiteral("没有需要补充的字段"));
        return;
    }
    const int shown = storyboard_page_->current_index();
    if (!shots->empty())
        workspace_.notify_records_changed(KIND_STORYBOARD, 0, static_cast<int>(shots->size()) - 1);
    if (shown >= 0 && shown < static_cast<int>(shots->size()))
        storyboard_page_->select_storyboard_row(shown);
    if (!workspace_.commit(KIND_STORYBOARD))
        return;  // the failure has been shown; the filled values stay in memory
    services_.prompts->information(this, QStringLiteral("导入成功"),
                                   field_import_report(import, spreadsheet->converted.headers));
    settings_->setValue(LAST_FILE_KEY, spreadsheet->path);
}

void MainWindow::sync_storyboard_from_excel()
{
    if (!shots_of_open_storyboard())
        return;
    const auto spreadsheet = choose_spreadsheet(QStringLiteral("选择修改后的分镜 Excel 文件"),
                                                path_dirname(current_file()), QStringLiteral("同步失败"));
    if (!spreadsheet)
        return;
    // The file dialog let results land: the shots are paired as they are now.
    const Json* shots = workspace_.records(KIND_STORYBOARD);
    if (!shots)
        return;
    const std::vector<int> source = rewritten_source(KIND_STORYBOARD, *shots, spreadsheet->converted.shots);
    const QString carried = carried_results_text(carried_results(*shots, source));
    if (!replace_shots_keeping_media(spreadsheet->converted.shots, source))
        return;
    QString message =
        QStringLiteral("%1\n已同步回系统并保存到:\n%2").arg(spreadsheet->converted.message, current_file());
    if (!carried.isEmpty())
        message += QStringLiteral("\n\n") + carried;
    services_.prompts->information(this, QStringLiteral("同步完成"), message);
    settings_->setValue(LAST_FILE_KEY, spreadsheet->path);
}

void MainWindow::open_storyboard_llm_dialog()
{
    const Json* shots = shots_of_open_storyboard();
    if (!shots)
        return;
    if (shots->empty()) {
        services_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("当前没有分镜数据"));
        return;
    }
    // The rewrite belongs to the storyboard open now, whatever is open when
    // the user accepts it.
    const QString storyboard_path = current_file();
    open_tool_dialog(
        typeid(StoryboardLLMEditDialog), QStringLiteral("大模型修改分镜"),
        [&]() -> QDialog* {
            return services_.script_tools->create_storyboard_llm_edit_dialog(*shots, storyboard_path, this);
        },
        [this, storyboard_path](QDialog* created) {
            auto* dialog = static_cast<StoryboardLLMEditDialog*>(created);
            connect(dialog, &QDialog::accepted, this,
                    guarded(QStringLiteral("大模型修改分镜"), [this, dialog, storyboard_path] {
                        on_storyboard_llm_edit_accepted(dialog, storyboard_path);
                    }));
        });
}

void MainWindow::on_storyboard_llm_edit_accepted(StoryboardLLMEditDialog* dialog, const QString& storyboard_path)
{
    Json result = dialog->result_shots();
    if (!result.is_array() || result.empty())
        return;
    if (!workspace_.records(KIND_STORYBOARD) || normalize_path(current_file()) != normalize_path(storyboard_path)) {
        services_.prompts->warning(
            this, QStringLiteral("提示"),
            QStringLiteral("大模型修改的是分镜文件:\n%1\n\n该文件已不是当前打开的分镜，修改未应用。")
                .arg(storyboard_path));
        return;
    }
    // Media are carried from the shots open now, not from the copy the dialog
    // was given, so files generated meanwhile are kept too. The rewrite is
    // text: a path the LLM wrote is replaced by the replaced shot's, or cleared.
    const int count = static_cast<int>(result.size());
    const std::vector<int> source = rewritten_source(KIND_STORYBOARD, *workspace_.records(KIND_STORYBOARD), result);
    const CarriedResults carried = carried_results(*workspace_.records(KIND_STORYBOARD), source);
    storyboard_rewrite::restore_media_paths(*workspace_.records(KIND_STORYBOARD), result, source);
    if (!replace_shots_keeping_media(std::move(result), source))
        return;
    statusBar()->showMessage(QStringLiteral("大模型修改分镜完成：%1 个分镜已保存").arg(count));
    // What the pairing could not tell is not dropped without a word.
    if (carried.left > 0)
        services_.prompts->information(this, QStringLiteral("修改已应用"), carried_results_text(carried));
}

}  // namespace cq
