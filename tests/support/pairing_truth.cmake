# The generator of record lists of known truth (pairing_truth.h), shared by
# the pairing's truth test and its benchmark; the release build of the
# benchmarks leaves the tests out, so each side includes this file.
if(NOT TARGET cq_pairing_truth)
  add_library(cq_pairing_truth STATIC ${CMAKE_CURRENT_LIST_DIR}/pairing_truth.cpp)
  target_include_directories(cq_pairing_truth PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(cq_pairing_truth PUBLIC cinequill_core PRIVATE cq_build_options)
  # A test run makes some 50,000 records; unoptimised, the JSON library
  # takes five times as long to build them as the pairing takes to pair
  # them. The generator is not what is measured, so it is optimised in every
  # build.
  target_compile_options(cq_pairing_truth PRIVATE $<$<CONFIG:Debug>:-O2>)
endif()
