# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  scriptsplit/reference_relinking.cpp
  scriptsplit/resource_completion.cpp
  scriptsplit/resource_merge.cpp
  scriptsplit/resource_organization.cpp
  scriptsplit/resource_patch.cpp
  scriptsplit/resource_reanalysis.cpp
  scriptsplit/resource_tool_workers.cpp
  scriptsplit/script_split_worker.cpp
  scriptsplit/split_prompts.cpp
  scriptsplit/storyboard_excel.cpp
  scriptsplit/storyboard_rewrite.cpp
  scriptsplit/storyboard_scorer.cpp
  scriptsplit/storyboard_table.cpp
)
list(APPEND CQ_GUI_SOURCES
  scriptsplit/widgets/resource_fill_dialog.cpp
  scriptsplit/widgets/resource_merge_dialog.cpp
  scriptsplit/widgets/resource_reanalyze_dialog.cpp
  scriptsplit/widgets/resource_tool_widgets.cpp
  scriptsplit/widgets/script_split_dialog.cpp
  scriptsplit/widgets/script_tools.cpp
  scriptsplit/widgets/storyboard_llm_edit_dialog.cpp
  scriptsplit/widgets/storyboard_score_dialog.cpp
  scriptsplit/widgets/tool_dialog_support.cpp
)
