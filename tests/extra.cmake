# Test executables that need more than the test support library.
if(TARGET gateway_sim)
  foreach(_t test_gateway test_account test_workspace test_app test_generation test_scriptsplit test_assistants test_batch test_views)
    if(TARGET ${_t})
      target_link_libraries(${_t} PRIVATE gateway_sim)
    endif()
  endforeach()
endif()
# Tests that make spreadsheets write them with libxlsxwriter or as archives.
foreach(_t test_data test_workspace test_app test_scriptsplit)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE PkgConfig::XLSXWRITER ZLIB::ZLIB)
  endif()
endforeach()
