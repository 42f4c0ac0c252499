# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
)
list(APPEND CQ_GUI_SOURCES
  account/account_dialog_helpers.cpp
  account/account_service.cpp
  account/account_viewer_dialog.cpp
  account/api_key_prompt_dialog.cpp
  account/api_log_viewer.cpp
  account/billing_viewer.cpp
  account/credits_viewer.cpp
  account/gateway_config_dialog.cpp
  account/model_price_viewer.cpp
)
