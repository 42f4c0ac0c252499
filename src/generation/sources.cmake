# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  generation/generation_tasks.cpp
  generation/prompt_builder.cpp
)
list(APPEND CQ_GUI_SOURCES
)
