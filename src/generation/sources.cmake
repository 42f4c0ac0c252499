# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  generation/generation_submit.cpp
  generation/generation_tasks.cpp
  generation/paid_submissions.cpp
  generation/prompt_builder.cpp
  generation/task_worker.cpp
  generation/task_write_back.cpp
)
list(APPEND CQ_GUI_SOURCES
  generation/generation_service.cpp
)
