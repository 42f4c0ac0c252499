# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  generation/generation_dialog_rules.cpp
  generation/generation_submit.cpp
  generation/generation_tasks.cpp
  generation/model_list_fetch.cpp
  generation/paid_submissions.cpp
  generation/prompt_builder.cpp
  generation/speech_audio.cpp
  generation/tail_frames.cpp
  generation/task_manager_rules.cpp
  generation/task_worker.cpp
  generation/task_write_back.cpp
)
list(APPEND CQ_GUI_SOURCES
  generation/generation_assistants.cpp
  generation/generation_service.cpp
  generation/generation_settings_dialog.cpp
  generation/image_generation_dialog.cpp
  generation/image_modification.cpp
  generation/prompt_header.cpp
  generation/ref_image_list_editor.cpp
  generation/resizable_text_edit.cpp
  generation/resource_image_flows.cpp
  generation/task_manager_dialog.cpp
  generation/video_generation_dialog.cpp
)
