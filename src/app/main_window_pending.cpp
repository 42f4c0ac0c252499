// Window operations whose features are not built yet. Each command says so
// in the status bar; each internal step does nothing. A feature replaces its
// operations here with the real ones in its own file.
#include "app/main_window.h"

#include <QTextEdit>

namespace cq {

// Tools on the screenplay and resources
void MainWindow::open_script_split_dialog() { show_not_available(QStringLiteral("剧本拆分分镜")); }
void MainWindow::open_resource_fill_dialog() { show_not_available(QStringLiteral("自动梳理资源文件")); }
void MainWindow::open_resource_reanalyze_dialog() { show_not_available(QStringLiteral("重新分析资料")); }
void MainWindow::open_resource_merge_dialog() { show_not_available(QStringLiteral("合并资源文件")); }
void MainWindow::open_drag_export_dialog() { show_not_available(QStringLiteral("一键拖拽导出")); }
void MainWindow::open_generation_task_manager() { show_not_available(QStringLiteral("生成任务管理")); }

// Screenplay panel
// Reading the screenplay arrives with the screenplay panel; until then both
// panels say when no project is open and stay empty otherwise.
void MainWindow::_load_script_file()
{
    const QString text = project_path.isEmpty() ? QStringLiteral("未打开项目") : QString();
    script_edit->setPlainText(text);
    scene_script_edit->setPlainText(text);
}
void MainWindow::_build_scene_chapter_map() {}
void MainWindow::_jump_script_match(int) { show_not_available(QStringLiteral("剧本匹配跳转")); }
void MainWindow::_on_script_scroll_timeout() {}
void MainWindow::_update_script_highlight(int) {}
void MainWindow::_update_scene_script_highlight(int, int) {}

}  // namespace cq
