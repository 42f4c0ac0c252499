add_library(cq_build_options INTERFACE)
target_compile_options(cq_build_options INTERFACE -Wall -Wextra)
target_compile_definitions(cq_build_options INTERFACE
  QT_DISABLE_DEPRECATED_BEFORE=0x050F00
  QT_NO_FOREACH)
