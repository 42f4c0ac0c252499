# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  data/app_paths.cpp
  data/audio_utils.cpp
  data/common_run.cpp
  data/crash_guard.cpp
  data/credential_store.cpp
  data/data_records.cpp
  data/dialog_threads.cpp
  data/errors.cpp
  data/excel_converter.cpp
  data/generation_settings.cpp
  data/json_handler.cpp
  data/json_text.cpp
  data/json_values.cpp
  data/knowledge_base.cpp
  data/knowledge_defaults.qrc
  data/logging.cpp
  data/parallel.cpp
  data/path_utils.cpp
  data/program_lock.cpp
  data/project_manager.cpp
  data/prompt_template.cpp
  data/recent_projects.cpp
  data/reference_tracker.cpp
  data/secret_mask.cpp
  data/shared_release.cpp
  data/text_codec.cpp
  data/xlsx_reader.cpp
  data/zip_archive.cpp
)
list(APPEND CQ_GUI_SOURCES
)
