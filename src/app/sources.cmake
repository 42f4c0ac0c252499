# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  app/crash_guard.cpp
  app/documents.cpp
  app/menu_table.cpp
  app/missing_media.cpp
  app/resource_fields.cpp
  app/storyboard_ops.cpp
  app/undo_history.cpp
  app/version_info.cpp
)
list(APPEND CQ_GUI_SOURCES
  app/account_service.cpp
  app/application.cpp
  app/content_pages.cpp
  app/editing_views.cpp
  app/generation_service.cpp
  app/main_window.cpp
  app/main_window_documents.cpp
  app/main_window_knowledge.cpp
  app/main_window_menus.cpp
  app/main_window_pending.cpp
  app/main_window_selection.cpp
  app/main_window_shots.cpp
  app/main_window_undo.cpp
  app/missing_report_dialog.cpp
  app/placeholder_services.cpp
  app/window_prompts.cpp
  app/window_services.cpp
)
