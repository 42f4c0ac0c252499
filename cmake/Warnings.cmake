# Build options every target of ours takes through cq_build_options.
option(CQ_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
option(CQ_USE_PCH "Use precompiled headers (off for clang-based tools)" ON)
set(CQ_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread (empty: none)")

add_library(cq_build_options INTERFACE)
target_compile_options(cq_build_options INTERFACE -Wall -Wextra -Wshadow)
if(CQ_WERROR)
  target_compile_options(cq_build_options INTERFACE -Werror)
endif()
target_compile_definitions(cq_build_options INTERFACE
  QT_DISABLE_DEPRECATED_BEFORE=0x050F00
  QT_NO_FOREACH)

# Debug information is most of a Debug build's size, and every test program
# links its own copy of the libraries: compressed, the build folders take half
# the disk (the sanitizer folder beside the plain one ran a machine out of it).
# Debuggers read compressed sections as they are.
option(CQ_COMPRESS_DEBUG "Compress debug information in objects and programs" ON)
if(CQ_COMPRESS_DEBUG)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  check_cxx_compiler_flag(-gz CQ_CXX_HAS_GZ)
  check_linker_flag(CXX -gz CQ_LINKER_HAS_GZ)
  if(CQ_CXX_HAS_GZ AND CQ_LINKER_HAS_GZ)
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gz>)
    add_link_options($<$<CONFIG:Debug,RelWithDebInfo>:-gz>)
  endif()
endif()

# Sanitizers apply to everything compiled and linked, test support and the
# stand-in gateway included, so no call crosses into unchecked code of ours.
if(CQ_SANITIZE)
  if(CQ_SANITIZE MATCHES "thread" AND CQ_SANITIZE MATCHES "address")
    message(FATAL_ERROR "CQ_SANITIZE: thread cannot be combined with address")
  endif()
  add_compile_options(-fsanitize=${CQ_SANITIZE} -fno-omit-frame-pointer)
  if(CQ_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_link_options(-fsanitize=${CQ_SANITIZE})
endif()

# target_precompile_headers behind CQ_USE_PCH.
function(cq_precompile_headers target)
  if(CQ_USE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# A target whose compile options match another's takes that one's precompiled
# header instead of building (and storing) its own copy.
function(cq_reuse_precompiled_headers target from)
  if(CQ_USE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
