# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  gateway/api_call_logger.cpp
  gateway/http_client.cpp
  gateway/mintway_api.cpp
)
list(APPEND CQ_GUI_SOURCES
)
