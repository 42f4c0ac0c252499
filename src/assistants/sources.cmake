# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  assistants/annotation.cpp
  assistants/attempt_refetch.cpp
  assistants/attempt_report.cpp
  assistants/auto_history.cpp
  assistants/auto_pipeline_prompts.cpp
  assistants/auto_pipeline_rules.cpp
  assistants/chat_call_worker.cpp
  assistants/dialogue_translator.cpp
  assistants/image_auto_pipeline.cpp
  assistants/image_meta.cpp
  assistants/prompt_optimizer.cpp
)
list(APPEND CQ_GUI_SOURCES
  assistants/widgets/annotation_canvas.cpp
  assistants/widgets/assistant_chat_support.cpp
  assistants/widgets/attempt_cards.cpp
  assistants/widgets/attempt_viewer.cpp
  assistants/widgets/auto_image_gen_dialog.cpp
  assistants/widgets/dialogue_translator_dialog.cpp
  assistants/widgets/image_edit_dialog.cpp
  assistants/widgets/image_history_dialog.cpp
  assistants/widgets/program_assistants.cpp
  assistants/widgets/prompt_optimize_log_dialog.cpp
  assistants/widgets/prompt_optimizer_dialog.cpp
)
