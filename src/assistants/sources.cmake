# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  assistants/annotation.cpp
  assistants/auto_history.cpp
  assistants/auto_pipeline_prompts.cpp
  assistants/auto_pipeline_rules.cpp
  assistants/image_auto_pipeline.cpp
  assistants/image_meta.cpp
)
list(APPEND CQ_GUI_SOURCES
  assistants/widgets/annotation_canvas.cpp
  assistants/widgets/attempt_viewer.cpp
  assistants/widgets/auto_image_gen_dialog.cpp
  assistants/widgets/dialogue_translator_dialog.cpp
  assistants/widgets/image_edit_dialog.cpp
  assistants/widgets/image_history_dialog.cpp
  assistants/widgets/program_assistants.cpp
  assistants/widgets/prompt_optimizer_dialog.cpp
)
