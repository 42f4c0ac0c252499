# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  scriptsplit/resource_completion.cpp
  scriptsplit/split_prompts.cpp
  scriptsplit/storyboard_excel.cpp
  scriptsplit/storyboard_table.cpp
)
list(APPEND CQ_GUI_SOURCES
  scriptsplit/script_tools.cpp
)
