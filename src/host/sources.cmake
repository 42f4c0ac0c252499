# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
)
list(APPEND CQ_GUI_SOURCES
  host/file_catch_up.cpp
)
