# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  batch/audio_batch_worker.cpp
  batch/batch_report.cpp
  batch/scene_camera_batch_worker.cpp
)
list(APPEND CQ_GUI_SOURCES
  batch/widgets/audio_batch.cpp
  batch/widgets/batch_service.cpp
  batch/widgets/camera_batch.cpp
  batch/widgets/drag_export_dialog.cpp
)
