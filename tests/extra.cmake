# Test executables that need more than the test support library.
if(TARGET gateway_sim)
  foreach(_t test_gateway test_app test_generation)
    if(TARGET ${_t})
      target_link_libraries(${_t} PRIVATE gateway_sim)
    endif()
  endforeach()
endif()
