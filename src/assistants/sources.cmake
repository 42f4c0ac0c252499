# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  assistants/auto_history.cpp
  assistants/auto_pipeline_prompts.cpp
  assistants/auto_pipeline_rules.cpp
  assistants/image_auto_pipeline.cpp
  assistants/image_meta.cpp
)
list(APPEND CQ_GUI_SOURCES
)
