# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  batch/batch_report.cpp
  batch/scene_camera_batch_worker.cpp
)
list(APPEND CQ_GUI_SOURCES
  batch/batch_service.cpp
  batch/camera_batch.cpp
)
