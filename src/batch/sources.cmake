# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  batch/audio_batch_worker.cpp
  batch/auto_full_batch.cpp
  batch/batch_items.cpp
  batch/batch_report.cpp
  batch/record_tracker.cpp
  batch/resource_batch_workers.cpp
  batch/scene_camera_batch_worker.cpp
  batch/scene_whole_view_batch_worker.cpp
  batch/shot_batch_workers.cpp
  batch/submit_batch_worker.cpp
)
list(APPEND CQ_GUI_SOURCES
  batch/widgets/audio_batch.cpp
  batch/widgets/auto_batch_progress_dialog.cpp
  batch/widgets/auto_full_batches.cpp
  batch/widgets/batch_generate_dialog.cpp
  batch/widgets/batch_report_dialogs.cpp
  batch/widgets/batch_runs.cpp
  batch/widgets/batch_service.cpp
  batch/widgets/drag_export_dialog.cpp
)
