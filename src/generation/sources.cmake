# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  generation/generation_dialog_rules.cpp
  generation/generation_submit.cpp
  generation/generation_tasks.cpp
  generation/held_speech.cpp
  generation/job_anchors.cpp
  generation/job_follower.cpp
  generation/model_list_fetch.cpp
  generation/paid_submissions.cpp
  generation/prompt_builder.cpp
  generation/speech_audio.cpp
  generation/target_moves.cpp
  generation/task_manager_rules.cpp
  generation/task_worker.cpp
  generation/task_write_back.cpp
  generation/task_writes.cpp
)
list(APPEND CQ_GUI_SOURCES
  generation/widgets/generation_assistants.cpp
  generation/widgets/generation_service.cpp
  generation/widgets/generation_settings_dialog.cpp
  generation/widgets/image_generation_dialog.cpp
  generation/widgets/image_modification.cpp
  generation/widgets/option_rows.cpp
  generation/widgets/prompt_header.cpp
  generation/widgets/ref_image_list_editor.cpp
  generation/widgets/resource_image_flows.cpp
  generation/widgets/resource_prompt_dialog.cpp
  generation/widgets/task_manager_dialog.cpp
  generation/widgets/video_generation_dialog.cpp
)
