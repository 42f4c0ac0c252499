#!/usr/bin/env python3
"""Prints the headline figures of a benchmark run as one table.

Reads the JSON files the benchmarks wrote (--benchmark_out, one per
executable) from the folder given and prints each figure with its target,
where the project set one, and the ratio value/target: below 1 is within
target.
"""
import json
import pathlib
import sys

# (figure, executable, benchmark name up to its first "/iterations", counter, unit, target); a pair of
# names is the ratio of the counter of the first to that of the second.
ROWS = [
    ("start -> first paint (program launch)", "startup_bench", "BM_LaunchToFirstPaint", "median_ms", "ms", None),
    ("start -> first paint (bare Qt window)", "startup_bench", "BM_BareWindowLaunch", "median_ms", "ms", None),
    ("start / bare window", "startup_bench", ("BM_LaunchToFirstPaint", "BM_BareWindowLaunch"), "median_ms", "x", 2),
    ("memory at first paint (program)", "startup_bench", "BM_LaunchToFirstPaint", "rss_MB", "MB", None),
    ("memory at first paint (bare Qt window)", "startup_bench", "BM_BareWindowLaunch", "rss_MB", "MB", None),
    ("memory at first paint / bare window", "startup_bench", ("BM_LaunchToFirstPaint", "BM_BareWindowLaunch"),
     "rss_MB", "x", 1.5),
    ("shared libraries at first paint (program)", "startup_bench", "BM_LaunchToFirstPaint", "libraries", "libs",
     None),
    ("shared libraries at first paint (bare)", "startup_bench", "BM_BareWindowLaunch", "libraries", "libs", None),
    ("window -> first paint (in process)", "startup_bench", "BM_WindowToFirstPaint", "median_ms", "ms", None),
    ("user: shipped cinequill start -> first paint on screen", "startup_bench", "BM_ShippedStart", "median_ms", "ms",
     None),
    ("user: bare window start -> first paint on screen", "startup_bench", "BM_ShippedStart", "bare_median_ms", "ms",
     None),
    ("user: shipped start / bare window", "startup_bench", "BM_ShippedStart", "ratio", "x", 2),
    ("user: shipped start -> settled paint", "startup_bench", "BM_ShippedStart", "settled_median_ms", "ms", None),
    ("user: start reopening 2,000 shots (media) -> settled", "startup_bench", "BM_ShippedStart",
     "project_settled_median_ms", "ms", None),
    ("user: reopening 2,000 shots adds to the start", "startup_bench", "BM_ShippedStart", "open_adds_ms", "ms", 500),
    ("open + cards painted, 500 shots", "documents_bench", "BM_OpenProject/500", "median_ms", "ms", None),
    ("open + cards painted, 2,000 shots", "documents_bench", "BM_OpenProject/2000", "median_ms", "ms", 500),
    ("open + cards painted, 8,000 shots", "documents_bench", "BM_OpenProject/8000", "median_ms", "ms", None),
    ("one commit, 500 shots", "documents_bench", "BM_CommitOneEdit/500", "median_ms", "ms", None),
    ("one commit, 2,000 shots", "documents_bench", "BM_CommitOneEdit/2000", "median_ms", "ms", 50),
    ("one commit, 8,000 shots", "documents_bench", "BM_CommitOneEdit/8000", "median_ms", "ms", None),
    ("keystroke in a prompt box, 2,000 shots", "shot_panel_bench", "FieldCommit/2000", "median_ms", "ms", 16),
    ("keystroke in a prompt box, 8,000 shots", "shot_panel_bench", "FieldCommit/8000", "median_ms", "ms", 16),
    ("keystroke in a prompt box, 8,000 shots (max)", "shot_panel_bench", "FieldCommit/8000", "max_ms", "ms", 16),
    ("insert a shot, 2,000 shots (commit + list)", "documents_bench", "BM_ShotOperation/2000/0", "median_ms", "ms", 50),
    ("cut a shot, 2,000 shots (commit + list)", "documents_bench", "BM_ShotOperation/2000/1", "median_ms", "ms", 50),
    ("move a shot, 2,000 shots (commit + list)", "documents_bench", "BM_ShotOperation/2000/2", "median_ms", "ms", 50),
    ("memory after open, 2,000 shots", "documents_bench", "BM_MemoryWithFullHistory/2000/1", "open_rss_MB", "MB",
     None),
    ("memory after open, 8,000 shots", "documents_bench", "BM_MemoryWithFullHistory/8000/1", "open_rss_MB", "MB",
     None),
    ("memory, 50 undo states (fields), 500 shots", "documents_bench", "BM_MemoryWithFullHistory/500/0", "rss_MB",
     "MB", None),
    ("memory, 50 undo states (fields), 2,000 shots", "documents_bench", "BM_MemoryWithFullHistory/2000/0", "rss_MB",
     "MB", 300),
    ("memory, 50 undo states (fields), 8,000 shots", "documents_bench", "BM_MemoryWithFullHistory/8000/0", "rss_MB",
     "MB", 1000),
    ("memory, 50 renumbering edits, 500 shots", "documents_bench", "BM_MemoryWithFullHistory/500/1",
     "rss_MB", "MB", None),
    ("memory, 50 renumbering edits, 2,000 shots", "documents_bench", "BM_MemoryWithFullHistory/2000/1",
     "rss_MB", "MB", 300),
    ("memory, 50 renumbering edits, 8,000 shots", "documents_bench", "BM_MemoryWithFullHistory/8000/1",
     "rss_MB", "MB", 1000),
    ("screenplay search, exact passage", "screenplay_bench", "MatchExactPassage", "real_time", "ms", 50),
    ("screenplay search, rewritten passage", "screenplay_bench", "MatchRewrittenPassage", "real_time", "ms", 50),
    ("screenplay search, absent passage", "screenplay_bench", "MatchAbsentPassage", "real_time", "ms", 50),
    ("shot -> passage, first click after open (median)", "selection_bench", "FirstSelectionAfterOpen", "median_ms",
     "ms", 20),
    ("shot -> passage, first click after open (max)", "selection_bench", "FirstSelectionAfterOpen", "max_ms", "ms",
     20),
    ("shot -> passage, settled", "selection_bench", "SelectionSettled", "median_ms", "ms", 20),
    ("shot panel bound to a late shot (with previews)", "shot_panel_bench", "BindShot", "median_ms", "ms", 20),
    ("user: first click after start -> panel painted", "user_path_bench", "FirstClickAfterStart", "first_median_ms",
     "ms", 20),
    ("user: first click after start -> panel painted (max)", "user_path_bench", "FirstClickAfterStart",
     "first_max_ms", "ms", 20),
    ("user: first click after start -> settled (50 ms scroll wait)", "user_path_bench", "FirstClickAfterStart",
     "median_ms", "ms", None),
    ("user: later click -> panel painted", "user_path_bench", "WarmClick", "first_median_ms", "ms", 20),
    ("user: later click -> settled (50 ms scroll wait)", "user_path_bench", "WarmClick", "median_ms", "ms", None),
    ("user: 新增 clicked, 2,000 shots -> list and panel painted", "user_path_bench", "ShotButtons/0",
     "first_median_ms", "ms", 50),
    ("user: 新增 clicked -> settled (file written, 已保存 shown)", "user_path_bench", "ShotButtons/0", "median_ms",
     "ms", None),
    ("user: 下移 clicked, 2,000 shots -> list and panel painted", "user_path_bench", "ShotButtons/1",
     "first_median_ms", "ms", 50),
    ("user: 下移 clicked -> settled (50 ms scroll wait, file written)", "user_path_bench", "ShotButtons/1",
     "median_ms", "ms", None),
    ("save_json, 2,000-shot storyboard", "json_files_bench", "SaveJsonVsRawWrite", "median_ms", "ms", None),
    ("raw write+fsync+rename, same bytes", "json_files_bench", "SaveJsonVsRawWrite", "base_median_ms", "ms", None),
    ("save_json / raw write", "json_files_bench", "SaveJsonVsRawWrite", "ratio", "x", 2),
    ("read_json, 2,000-shot storyboard", "json_files_bench", "ReadJsonVsParse", "median_ms", "ms", None),
    ("parse_json_text alone, same bytes", "json_files_bench", "ReadJsonVsParse", "base_median_ms", "ms", None),
    ("read_json / parse alone", "json_files_bench", "ReadJsonVsParse", "ratio", "x", None),
    ("file text from the undo snapshot, 2,000 shots", "json_files_bench", "FileTextFromSnapshot", "median_ms", "ms",
     None),
    ("dump_file_form, same shots", "json_files_bench", "FileTextFromSnapshot", "base_median_ms", "ms", None),
    ("task manager refresh, 1,000 tasks, unchanged", "task_manager_bench", "RefreshUnchanged", "median_ms", "ms", 16),
    ("task manager refresh, 1,000 tasks, one changed", "task_manager_bench", "RefreshAfterChange", "median_ms", "ms",
     16),
    ("attempt cards, run of 20 attempts x 5 scorers", "attempt_cards_bench", "RunCards", "median_ms", "ms", 300),
    ("attempt cards, widgets beyond one card (run)", "attempt_cards_bench", "RunCards", "extra_widgets", "widgets",
     None),
    ("attempt history viewer, 300 records", "attempt_cards_bench", "HistoryViewer", "median_ms", "ms", 300),
    ("attempt history, widgets beyond one card", "attempt_cards_bench", "HistoryViewer", "extra_widgets", "widgets",
     None),
    ("annotation canvas, open a 4K picture", "annotation_canvas_bench", "OpenPicture", "median_ms", "ms", None),
    ("annotation canvas, 4K pan step at the fit", "annotation_canvas_bench", "PanStep/0", "median_ms", "ms", 16),
    ("annotation canvas, 4K pan step zoomed in", "annotation_canvas_bench", "PanStep/1", "median_ms", "ms", 16),
    ("annotation canvas, 4K pan step zoomed in (max)", "annotation_canvas_bench", "PanStep/1", "max_ms", "ms",
     None),
    ("edit dialog, open a 12000x12000 JPEG (picture painted)", "image_edit_bench", "OpenLargePicture", "median_ms",
     "ms", 1000),
    ("edit dialog, open a 12000x12000 JPEG (dialog painted)", "image_edit_bench", "OpenLargePicture",
     "shown_median_ms", "ms", None),
    ("edit dialog, 12000x12000 memory above the empty window", "image_edit_bench", "OpenLargePicture", "open_above_MB",
     "MB", 400),
    ("edit dialog, 12000x12000 export of the marked copy (wall time)", "image_edit_bench", "OpenLargePicture",
     "export_median_ms", "ms", None),
    ("edit dialog, 12000x12000 export: GUI thread's longest hold", "image_edit_bench", "OpenLargePicture",
     "export_hold_max_ms", "ms", None),
    ("edit dialog, 12000x12000 memory above the empty window at export", "image_edit_bench", "OpenLargePicture",
     "export_above_MB", "MB", None),
    ("shot panel, 12000x12000 JPEG chosen as first frame: GUI thread's longest hold", "image_edit_bench",
     "ChooseLargeFirstFrame", "hold_max_ms", "ms", None),
    ("shot panel, 12000x12000 JPEG chosen as first frame -> shown (wall time)", "image_edit_bench",
     "ChooseLargeFirstFrame", "median_ms", "ms", None),
    ("scene panel, 12000x12000 JPEG chosen as whole view: GUI thread's longest hold", "image_edit_bench",
     "ChooseLargeSceneImage", "hold_max_ms", "ms", None),
    ("scene panel, 12000x12000 JPEG chosen as whole view -> shown (wall time)", "image_edit_bench",
     "ChooseLargeSceneImage", "median_ms", "ms", None),
    ("人物 page, 12000x12000 JPEG chosen as costume: GUI thread's longest hold", "image_edit_bench",
     "ChooseLargeCharacterPicture", "hold_max_ms", "ms", 50),
    ("人物 page, 12000x12000 JPEG chosen as costume -> shown (wall time)", "image_edit_bench",
     "ChooseLargeCharacterPicture", "median_ms", "ms", None),
    ("人物 page, row with a 12000x12000 costume shown: GUI thread's longest hold", "image_edit_bench",
     "ShowLargeCharacterPicture", "hold_max_ms", "ms", 50),
    ("人物 page, row with a 12000x12000 costume -> shown (wall time)", "image_edit_bench",
     "ShowLargeCharacterPicture", "median_ms", "ms", None),
    ("提取参考图, 60 s clip (120 frames): GUI thread's longest hold", "image_edit_bench", "ExtractTailFrames",
     "hold_max_ms", "ms", 50),
    ("提取参考图, 60 s clip -> every thumbnail shown (wall time)", "image_edit_bench", "ExtractTailFrames",
     "median_ms", "ms", None),
    ("shot call log, 100,000 journal entries: GUI thread's longest hold", "image_edit_bench", "ShotCallLog",
     "hold_max_ms", "ms", 50),
    ("shot call log, 100,000 journal entries -> log shown (wall time)", "image_edit_bench", "ShotCallLog",
     "median_ms", "ms", None),
    ("API 调用日志, 100,000 entries, opened: GUI thread's longest hold", "window_waits_bench", "ApiLogViewerOpen",
     "hold_max_ms", "ms", 50),
    ("API 调用日志, 100,000 entries, filter changed: GUI thread's longest hold", "window_waits_bench",
     "ApiLogViewerFilter", "hold_max_ms", "ms", 50),
    ("API 调用日志, 100,000 entries, 刷新: GUI thread's longest hold", "window_waits_bench", "ApiLogViewerRefresh",
     "hold_max_ms", "ms", 50),
    ("shot cards + task manager while 6,000 jobs are rewritten: GUI thread's longest hold", "window_waits_bench",
     "TaskViewsDuringRewrite", "hold_max_ms", "ms", 50),
    ("批量生成首帧图片 开始提交 while 6,000 jobs are rewritten: GUI thread's longest hold", "window_waits_bench",
     "BatchStartDuringRewrite", "hold_max_ms", "ms", 50),
    ("修改成图 提交修改 claimed, 6,000 jobs rewritten: GUI thread's longest hold", "window_waits_bench",
     "ImageEditClaim", "hold_max_ms", "ms", 50),
    ("下移 of a shot with a job, 6,000 jobs rewritten: GUI thread's longest hold", "window_waits_bench",
     "FollowerSyncAfterMove/move", "hold_max_ms", "ms", 50),
    ("撤销 of that move, 6,000 jobs rewritten: GUI thread's longest hold", "window_waits_bench",
     "FollowerSyncAfterMove/undo", "hold_max_ms", "ms", 50),
    ("task manager 终止任务 while 6,000 jobs are rewritten: GUI thread's longest hold", "window_waits_bench",
     "TaskManagerAction/cancel", "hold_max_ms", "ms", 50),
    ("task manager 重新提交 while 6,000 jobs are rewritten: GUI thread's longest hold", "window_waits_bench",
     "TaskManagerAction/resubmit", "hold_max_ms", "ms", 50),
    ("task manager 删除 (unconfirmed) while 6,000 jobs are rewritten: GUI thread's longest hold", "window_waits_bench",
     "TaskManagerAction/drop", "hold_max_ms", "ms", 50),
    ("task manager 删除选中任务 while 6,000 jobs are rewritten: GUI thread's longest hold", "window_waits_bench",
     "TaskManagerAction/delete", "hold_max_ms", "ms", 50),
    ("task manager 重新下载 while 6,000 jobs are rewritten: GUI thread's longest hold", "window_waits_bench",
     "TaskManagerAction/redownload", "hold_max_ms", "ms", 50),
    ("audio batch lines landing, 2,000 shots: GUI thread's longest hold", "window_waits_bench", "AudioBatchLines",
     "hold_max_ms", "ms", 50),
    ("大模型修改分镜 applied, 2,000 shots, 2,000 jobs out (GUI thread)", "rewrite_bench", "BM_LlmRewriteApply/2000",
     "median_ms", "ms", 100),
    ("大模型修改分镜 applied, 8,000 shots, 2,000 jobs out (GUI thread)", "rewrite_bench", "BM_LlmRewriteApply/8000",
     "median_ms", "ms", None),
    ("查看当前JSON saved, 2,000 shots, 2,000 jobs out (GUI thread)", "rewrite_bench", "BM_ViewerSave/2000",
     "median_ms", "ms", 100),
    ("查看当前JSON saved, 8,000 shots, 2,000 jobs out (GUI thread)", "rewrite_bench", "BM_ViewerSave/8000",
     "median_ms", "ms", None),
    ("rewritten list paired with the old one, 2,000 shots", "rewrite_bench", "BM_PairingAlone/2000", "median_ms",
     "ms", None),
    ("rewritten list paired with the old one, 8,000 shots", "rewrite_bench", "BM_PairingAlone/8000", "median_ms",
     "ms", None),
    ("pairing truth, 5 x 100,000 edits: records paired with one they do not continue", "pairing_truth_bench",
     "PairingTruth", "wrong", "records", None),
    ("pairing truth, 5 x 100,000 edits: continuing records left unpaired", "pairing_truth_bench", "PairingTruth",
     "unpaired_share", "%", None),
    ("pairing truth, 5 x 100,000 edits: pairing time per edit", "pairing_truth_bench", "PairingTruth", "us_per_edit",
     "us", None),
    ("2,000 shots reworded, renumbered, reversed: paired wrongly", "pairing_truth_bench", "LongStoryboard/0/2000/0",
     "wrong", "records", None),
    ("2,000 shots reworded, renumbered, reversed: left unpaired", "pairing_truth_bench", "LongStoryboard/0/2000/0",
     "unpaired", "records", None),
    ("2,000 shots reworded, renumbered, reversed: pairing", "pairing_truth_bench", "LongStoryboard/0/2000/0",
     "min_ms", "ms", None),
    ("2,000 shots reworded, renumbered, last 40 to the front: paired wrongly", "pairing_truth_bench",
     "LongStoryboard/1/2000/0", "wrong", "records", None),
    ("2,000 shots reworded, renumbered, last 40 to the front: left unpaired", "pairing_truth_bench",
     "LongStoryboard/1/2000/0", "unpaired", "records", None),
    ("2,000 shots reworded, renumbered, last 40 to the front: pairing", "pairing_truth_bench",
     "LongStoryboard/1/2000/0", "min_ms", "ms", None),
    ("2,000 shots reworded, renumbered, 40 new at the top: paired wrongly", "pairing_truth_bench",
     "LongStoryboard/2/2000/0", "wrong", "records", None),
    ("2,000 shots reworded, renumbered, 40 new at the top: left unpaired", "pairing_truth_bench",
     "LongStoryboard/2/2000/0", "unpaired", "records", None),
    ("2,000 shots reworded, renumbered, 40 new at the top: pairing", "pairing_truth_bench", "LongStoryboard/2/2000/0",
     "min_ms", "ms", None),
    ("batch dialog, open 2,000 shots (first frames)", "batch_dialog_bench", "OpenDialog/0", "median_ms", "ms", 300),
    ("batch dialog, open 2,000 shots (videos)", "batch_dialog_bench", "OpenDialog/1", "median_ms", "ms", 300),
    ("user: batch dialog first open, 2,000 shots -> settled", "user_path_bench", "BatchDialogFirstOpen/2000",
     "median_ms", "ms", 300),
    ("user: batch dialog first open, 2,000 shots (max)", "user_path_bench", "BatchDialogFirstOpen/2000", "max_ms",
     "ms", 300),
    ("user: batch dialog first open, 8,000 shots -> settled", "user_path_bench", "BatchDialogFirstOpen/8000",
     "median_ms", "ms", 300),
    ("user: batch dialog later open, 2,000 shots -> settled", "user_path_bench", "BatchDialogWarmOpen/2000",
     "median_ms", "ms", 300),
    ("user: batch dialog later open, 8,000 shots -> settled", "user_path_bench", "BatchDialogWarmOpen/8000",
     "median_ms", "ms", 300),
    ("batch dialog, tick or untick 2,000 rows", "batch_dialog_bench", "TickAll", "median_ms", "ms", 50),
    ("automatic batch window, one item of 6 cards", "auto_batch_dialog_bench", "LongRun", "median_ms", "ms", 50),
    ("automatic batch window, widgets added (100 items)", "auto_batch_dialog_bench", "LongRun", "extra_widgets",
     "widgets", None),
    ("automatic batch window, cards kept (100 x 6)", "auto_batch_dialog_bench", "LongRun", "card_rows", "cards", 12),
    ("automatic batch window, memory growth (100 x 6)", "auto_batch_dialog_bench", "LongRun", "rss_growth_MB", "MB",
     None),
]

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(folder):
    runs = {}
    for path in sorted(pathlib.Path(folder).glob("*.json")):
        try:
            data = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError) as e:
            print(f"summary: cannot read {path.name}: {e}", file=sys.stderr)
            continue
        runs[path.stem] = [b for b in data.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
    return runs


def find(runs, executable, name):
    for b in runs.get(executable, []):
        full = b.get("run_name") or b.get("name", "")
        if full == name or full.startswith(name + "/iterations:") or full.startswith(name + "/manual_time"):
            return b
    return None


def figure(b, counter):
    if counter == "real_time":
        return b["real_time"] * TO_MS.get(b.get("time_unit", "ns"), 1.0)
    return b.get(counter)


def main():
    runs = load(sys.argv[1])
    platform = sys.argv[2] if len(sys.argv) > 2 else ""
    lines = []
    for label, executable, name, counter, unit, target in ROWS:
        if isinstance(name, tuple):
            pair = [find(runs, executable, n) for n in name]
            values = [figure(b, counter) if b and not b.get("error_occurred") else None for b in pair]
            if None in values or not values[1]:
                lines.append((label, "missing", "", ""))
                continue
            value = values[0] / values[1]
            lines.append((label, f"{value:.2f}x", f"{target}x" if target else "-",
                          f"{value / target:.2f}" if target else "-"))
            continue
        b = find(runs, executable, name)
        if b is None:
            lines.append((label, "missing", "", ""))
            continue
        if b.get("error_occurred"):
            lines.append((label, "failed: " + b.get("error_message", ""), "", ""))
            continue
        value = figure(b, counter)
        if value is None:
            lines.append((label, "missing", "", ""))
            continue
        shown = f"{value:.2f}x" if unit == "x" else f"{value:,.1f} {unit}"
        lines.append((label, shown, f"{target:,} {unit}" if target else "-",
                      f"{value / target:.2f}" if target else "-"))
    widths = [max(len(line[i]) for line in lines + [("figure", "value", "target", "ratio")]) for i in range(4)]
    title = "Summary" + (f" (platform: {platform})" if platform else "")
    print()
    print(title)
    print("-" * (sum(widths) + 6))
    header = ("figure", "value", "target", "ratio")
    print(f"{header[0]:<{widths[0]}}  {header[1]:>{widths[1]}}  {header[2]:>{widths[2]}}  {header[3]:>{widths[3]}}")
    print("-" * (sum(widths) + 6))
    for label, value, target, ratio in lines:
        print(f"{label:<{widths[0]}}  {value:>{widths[1]}}  {target:>{widths[2]}}  {ratio:>{widths[3]}}")
    print("-" * (sum(widths) + 6))
    print("ratio = value / target; below 1 is within target.")


if __name__ == "__main__":
    main()
