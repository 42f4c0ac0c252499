// The screenplay beside the shot detail panel and beside the scene detail
// panel: the open project's screenplay read once and shown in both pages,
// which find the passages of their selection in it (script_matching.h).
#include "app/main_window.h"
#include "app/scene_page.h"
#include "app/screenplay_panel.h"
#include "app/storyboard_page.h"
#include "data/generation_settings.h"

namespace cq {

void MainWindow::load_script_file()
{
    const ScriptLoad load =
        load_project_script(workspace_.project().get(), workspace_.project_path(), get_prompt_font_size());
    script_content_ = load.content;
    storyboard_page_->screenplay()->set_content(load.shown, load.rich);
    scene_page_->set_screenplay(load.shown, load.rich);
    scene_page_->set_script_content(script_content_);
    // What each page shows was matched against the screenplay shown before.
    storyboard_page_->refresh_script_highlight();
    scene_page_->refresh_script_highlight();
}

}  // namespace cq
