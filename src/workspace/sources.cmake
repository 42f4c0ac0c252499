# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  workspace/document_writer.cpp
  workspace/documents.cpp
  workspace/external_references.cpp
  workspace/json_merge.cpp
  workspace/json_tree_model.cpp
  workspace/missing_media.cpp
  workspace/own_writes.cpp
  workspace/path_check.cpp
  workspace/project_images.cpp
  workspace/project_info.cpp
  workspace/project_relocation.cpp
  workspace/record_keys.cpp
  workspace/record_pairing.cpp
  workspace/resource_fields.cpp
  workspace/resource_indexes.cpp
  workspace/scene_ops.cpp
  workspace/script_matching.cpp
  workspace/spreadsheet_sync.cpp
  workspace/storyboard_ops.cpp
  workspace/tail_frames.cpp
  workspace/undo_history.cpp
  workspace/version_info.cpp
  workspace/video_frames.cpp
  workspace/workspace.cpp
  workspace/workspace_commits.cpp
)
list(APPEND CQ_GUI_SOURCES
)
