# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
)
list(APPEND CQ_GUI_SOURCES
  app/application.cpp
  app/content_pages.cpp
  app/json_tree_widget.cpp
  app/json_viewer_dialog.cpp
  app/main_window.cpp
  app/main_window_document_tools.cpp
  app/main_window_documents.cpp
  app/main_window_image_picker.cpp
  app/main_window_knowledge.cpp
  app/main_window_menus.cpp
  app/main_window_project.cpp
  app/main_window_references.cpp
  app/main_window_screenplay.cpp
  app/main_window_speech.cpp
  app/main_window_spreadsheet.cpp
  app/main_window_tools.cpp
  app/main_window_undo.cpp
  app/menu_table.cpp
  app/missing_report_dialog.cpp
  app/page_layout.cpp
  app/path_check_dialogs.cpp
  app/placeholder_services.cpp
  app/project_image_selector_dialog.cpp
  app/project_info_dialog.cpp
  app/resource_page.cpp
  app/result_notices.cpp
  app/scene_page.cpp
  app/screenplay_panel.cpp
  app/storyboard_page.cpp
  app/window_services.cpp
)
