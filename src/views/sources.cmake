# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
)
list(APPEND CQ_GUI_SOURCES
  views/detail_panel.cpp
  views/dialogue_editor.cpp
  views/editing_views.cpp
  views/external_resources.cpp
  views/media_preview.cpp
  views/program_views.cpp
  views/reference_cards.cpp
  views/resource_editor_widget.cpp
  views/resource_editor_widgets.cpp
  views/scene_actions.cpp
  views/scene_detail_panel.cpp
  views/scene_tree_widget.cpp
  views/shot_actions.cpp
  views/shot_list_model.cpp
  views/storyboard_list_widget.cpp
  views/tail_frame_dialog.cpp
)
