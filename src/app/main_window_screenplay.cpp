// The screenplay beside the shot detail panel and beside the scene detail
// panel: loading it into both panels, the scene-chapter map, and the
// highlight of the passage a selected shot, scene or camera set-up stands
// for, centred in the panel. The rules (chapters, matching, the passage
// search) are in script_matching.h; this file only shows their answers.
#include "app/main_window.h"

#include "data/reference_tracker.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace cq {
namespace {

// Long enough for the panel to finish its layout before the scroll value is computed.
constexpr int SCROLL_DELAY_MS = 50;

}  // namespace

// --- loading -------------------------------------------------------------------------------

void MainWindow::_load_script_file()
{
    script_content.clear();
    const ScriptLoad load = load_project_script(current_project.get(), project_path, prompt_font_size());
    script_content = load.content;
    for (QTextEdit* panel : {script_edit, scene_script_edit}) {
        panel->setExtraSelections({});
        if (load.rich)
            panel->setHtml(load.shown);
        else
            panel->setPlainText(load.shown);
    }
    // Ranges of the text shown before mean nothing in the new one.
    _script_match_positions.clear();
    _script_match_idx = 0;
    _script_scroll_pending.reset();
    _script_scroll_timer->stop();
    _update_script_match_indicator();
    _build_scene_chapter_map();
}

void MainWindow::_build_scene_chapter_map()
{
    _scene_chapter_map = build_scene_chapter_map(scene_data.get(), script_content);
}

std::vector<ScriptChapter> MainWindow::_parse_script_chapters() const
{
    return parse_script_chapters(script_content);
}

std::optional<ScriptChapter> MainWindow::_match_scene_to_chapter(const Json& scene,
                                                                 const std::vector<ScriptChapter>& chapters) const
{
    return match_scene_to_chapter(scene, chapters);
}

ScriptRanges MainWindow::_find_script_match(const QString& org_part, const QString& text)
{
    return find_script_match(org_part, text);
}

NormalizedText MainWindow::_normalize_for_match(const QString& text)
{
    return normalize_for_match(text);
}

// --- highlighting and scrolling -------------------------------------------------------------

void MainWindow::show_script_highlights(QTextEdit* panel, const ScriptRanges& ranges)
{
    QTextCharFormat format;
    format.setBackground(QColor(255, 100, 100));
    format.setForeground(QColor(255, 255, 255));
    const int last = std::max(0, panel->document()->characterCount() - 1);
    QList<QTextEdit::ExtraSelection> selections;
    for (const ScriptRange& range : ranges) {
        QTextCursor cursor(panel->document());
        cursor.setPosition(std::clamp(range.start, 0, last));
        cursor.setPosition(std::clamp(range.end, 0, last), QTextCursor::KeepAnchor);
        selections.append({cursor, format});
    }
    panel->setExtraSelections(selections);
}

void MainWindow::_update_script_highlight(int shot_index)
{
    const QString text = script_edit->toPlainText();
    script_edit->setExtraSelections({});
    _script_match_positions.clear();
    _script_match_idx = 0;
    _update_script_match_indicator();

    const Json* shot = document_record(storyboard_data.get(), KIND_STORYBOARD, shot_index);
    if (!shot)
        return;
    const QString org_part = trim_unicode(json_str(*shot, "org_story_part"));
    if (org_part.isEmpty())
        return;
    ScriptRanges ranges = _find_script_match(org_part, text);
    if (ranges.empty())
        return;
    sort_longest_first(ranges);
    _script_match_positions = ranges;
    _script_match_idx = 0;
    _update_script_match_indicator();
    show_script_highlights(script_edit, ranges);

    // A selection made before the timer fires replaces this scroll.
    _script_scroll_pending = std::make_pair(ranges.front().start, shot_index);
    _script_scroll_timer->stop();
    _script_scroll_timer->start(SCROLL_DELAY_MS);
}

void MainWindow::_update_script_match_indicator()
{
    const int count = static_cast<int>(_script_match_positions.size());
    script_match_label->setText(count > 1 ? QStringLiteral("%1/%2").arg(_script_match_idx + 1).arg(count) : QString());
}

void MainWindow::_jump_script_match(int step)
{
    const int count = static_cast<int>(_script_match_positions.size());
    if (count == 0)
        return;
    _script_match_idx = ((_script_match_idx + step) % count + count) % count;
    _update_script_match_indicator();
    _script_scroll_pending.reset();
    _script_scroll_timer->stop();
    _center_script_cursor(_script_match_positions[static_cast<size_t>(_script_match_idx)].start);
}

void MainWindow::_on_script_scroll_timeout()
{
    const auto pending = _script_scroll_pending;
    _script_scroll_pending.reset();
    // A scroll for a shot that is no longer shown is dropped.
    if (pending && pending->second == current_index)
        _center_script_cursor(pending->first);
}

void MainWindow::_center_script_cursor(int position, QTextEdit* panel)
{
    QTextEdit* edit = panel ? panel : script_edit;
    QTextCursor cursor(edit->document());
    cursor.setPosition(std::clamp(position, 0, std::max(0, edit->document()->characterCount() - 1)));
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();

    const int viewport_height = edit->viewport()->height();
    if (viewport_height <= 0)
        return;
    QScrollBar* bar = edit->verticalScrollBar();
    const int value = bar->value() + edit->cursorRect(cursor).center().y() - viewport_height / 2;
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

// --- scenes and camera set-ups ----------------------------------------------------------------

void MainWindow::_update_scene_script_highlight(int scene_index, int camera_index)
{
    scene_script_edit->setExtraSelections({});
    const Json* scene = document_record(scene_data.get(), KIND_SCENE, scene_index);
    if (!scene)
        return;
    const auto chapter = _scene_chapter_map.find(scene_index);
    if (chapter != _scene_chapter_map.end()) {
        _highlight_scene_chapter(scene_index, camera_index, chapter->second);
        return;
    }

    // Without a chapter: the passages of the shots that use the scene or set-up.
    const Json* shots = document_records(storyboard_data.get(), KIND_STORYBOARD);
    if (!shots || shots->empty())
        return;
    ShotReferences uses;
    if (camera_index == -1) {
        uses = scene_refs.value(_clean_name(json_str(*scene, "scene_name")));
    } else {
        const Json& setups = json_array(*scene, "camera_setups");
        if (camera_index >= 0 && camera_index < static_cast<int>(setups.size())) {
            const QString image = _normalize_path(json_str(setups[static_cast<size_t>(camera_index)], "img_file_path"));
            if (!image.isEmpty())
                uses = camera_refs.value(image);
        }
    }
    const ScriptRanges ranges = shot_passage_ranges(*shots, uses, scene_script_edit->toPlainText());
    if (ranges.empty())
        return;
    show_script_highlights(scene_script_edit, ranges);
    _center_script_cursor(ranges.front().start, scene_script_edit);
}

void MainWindow::_highlight_scene_chapter(int scene_index, int camera_index, const ScriptChapter& chapter)
{
    const Json* scene = document_record(scene_data.get(), KIND_SCENE, scene_index);
    if (!scene)
        return;
    const Json* camera = nullptr;
    if (camera_index != -1) {
        const Json& setups = json_array(*scene, "camera_setups");
        if (camera_index < 0 || camera_index >= static_cast<int>(setups.size()))
            return;
        camera = &setups[static_cast<size_t>(camera_index)];
    }
    const ScriptRanges ranges = chapter_ranges(chapter, camera, scene_script_edit->toPlainText());
    if (ranges.empty())
        return;
    show_script_highlights(scene_script_edit, ranges);
    _center_script_cursor(ranges.front().start, scene_script_edit);
}

}  // namespace cq
