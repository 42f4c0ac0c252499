# Test executables that need more than the test support library.
if(TARGET test_gateway AND TARGET gateway_sim)
  target_link_libraries(test_gateway PRIVATE gateway_sim)
endif()
