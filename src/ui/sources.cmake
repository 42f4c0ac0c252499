# Keep each list in alphabetical order.
list(APPEND CQ_GUI_SOURCES
  ui/image_preview.cpp
  ui/project_file_prompter.cpp
)
