# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
)
list(APPEND CQ_GUI_SOURCES
  ui/accessibility.cpp
  ui/breathing_border.cpp
  ui/child_visibility.cpp
  ui/dialog_manager.cpp
  ui/dialog_placement.cpp
  ui/elided_item_delegate.cpp
  ui/flow_layout.cpp
  ui/image_preview.cpp
  ui/key_wait.cpp
  ui/knowledge_config_dialog.cpp
  ui/model_pickers.cpp
  ui/models_refresh_worker.cpp
  ui/picture_decoder.cpp
  ui/project_dialogs.cpp
  ui/project_file_prompter.cpp
  ui/qt_translations.cpp
  ui/resizable_text_edit.cpp
  ui/text_fill.cpp
  ui/ui_theme.cpp
  ui/ui_theme.qrc
  ui/user_prompts.cpp
  ui/zoom_math.cpp
)
