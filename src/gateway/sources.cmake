# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  gateway/api_call_logger.cpp
  gateway/audio_generation_api.cpp
  gateway/http_client.cpp
  gateway/image_generation_api.cpp
  gateway/media_common.cpp
  gateway/mintway_api.cpp
  gateway/video_generation_api.cpp
)
list(APPEND CQ_GUI_SOURCES
)
