# Keep each list in alphabetical order.
list(APPEND CQ_CORE_SOURCES
  gateway/account_rules.cpp
  gateway/account_workers.cpp
  gateway/api_call_logger.cpp
  gateway/api_log_reader.cpp
  gateway/audio_generation_api.cpp
  gateway/fetch_thread.cpp
  gateway/http_client.cpp
  gateway/image_codec.cpp
  gateway/image_generation_api.cpp
  gateway/llm_api.cpp
  gateway/llm_scoring.cpp
  gateway/llm_task.cpp
  gateway/media_common.cpp
  gateway/mintway_api.cpp
  gateway/model_cache.cpp
  gateway/model_price_cache.cpp
  gateway/openrouter_models.cpp
  gateway/script_splitter.cpp
  gateway/video_generation_api.cpp
)
list(APPEND CQ_GUI_SOURCES
)
