// The screenplay beside the shot detail panel and beside the scene detail
// panel: loading it into both panels, the scene-chapter map, and what each
// panel highlights for a selected shot, scene or camera set-up. The rules
// (chapters, matching, the passage search) are in script_matching.h; the
// panels (screenplay_panel.h) draw and scroll.
#include "app/main_window.h"
#include "app/screenplay_panel.h"
#include "data/reference_tracker.h"

namespace cq {

void MainWindow::_load_script_file()
{
    const ScriptLoad load = load_project_script(current_project().get(), project_path(), prompt_font_size());
    script_content_ = load.content;
    for (ScreenplayPanel* panel : {screenplay_panel_, scene_screenplay_panel_})
        panel->set_content(load.shown, load.rich);
    _build_scene_chapter_map();
}

void MainWindow::_build_scene_chapter_map()
{
    scene_chapter_map_ = build_scene_chapter_map(scene_data().get(), script_content_);
    scene_chapter_map_stale_ = false;
}

const std::map<int, ScriptChapter>& MainWindow::scene_chapter_map() const
{
    if (scene_chapter_map_stale_) {
        scene_chapter_map_ = build_scene_chapter_map(scene_data().get(), script_content_);
        scene_chapter_map_stale_ = false;
    }
    return scene_chapter_map_;
}

void MainWindow::_update_script_highlight(int shot_index)
{
    const Json* shot = workspace_.record(KIND_STORYBOARD, shot_index);
    const QString org_part = shot ? trim_unicode(json_str(*shot, "org_story_part")) : QString();
    if (org_part.isEmpty()) {
        screenplay_panel_->clear_matches();
        return;
    }
    ScriptRanges ranges =
        find_script_match(org_part, screenplay_panel_->plain_text(), screenplay_panel_->normalized_text());
    sort_longest_first(ranges);
    screenplay_panel_->show_matches(ranges, shot_index);
}

void MainWindow::_update_scene_script_highlight(int scene_index, int camera_index)
{
    ScreenplayPanel* panel = scene_screenplay_panel_;
    panel->clear_matches();
    const Json* scene = workspace_.record(KIND_SCENE, scene_index);
    if (!scene)
        return;
    const Json* camera = nullptr;
    if (camera_index != -1) {
        const Json& setups = json_array(*scene, "camera_setups");
        if (camera_index < 0 || camera_index >= static_cast<int>(setups.size()))
            return;
        camera = &setups[static_cast<size_t>(camera_index)];
    }
    const std::map<int, ScriptChapter>& chapters = scene_chapter_map();
    const auto chapter = chapters.find(scene_index);
    if (chapter != chapters.end()) {
        panel->show_matches(chapter_ranges(chapter->second, camera, panel->plain_text()));
        return;
    }

    // Without a chapter: the passages of the shots that use the scene or set-up.
    const Json* shots = workspace_.records(KIND_STORYBOARD);
    if (!shots || shots->empty())
        return;
    ShotReferences uses;
    if (!camera) {
        uses = scene_refs().value(_clean_name(json_str(*scene, "scene_name")));
    } else {
        const QString image = _normalize_path(json_str(*camera, "img_file_path"));
        if (!image.isEmpty())
            uses = camera_refs().value(image);
    }
    panel->show_matches(shot_passage_ranges(*shots, uses, panel->plain_text()));
}

}  // namespace cq
