# The line monitor (torva monitor): its rules on byte sequences in process,
# and, on Linux, the tool listening through a tap to a host driving the
# simulator; on Windows, that it is refused.
torva_tool_test(monitor_unit_tests monitor/monitor_unit_tests.cpp monitor/monitor_command_tests.cpp)
if(WIN32)
  torva_tool_test(monitor_windows_tests monitor/monitor_windows_tests.cpp)
else()
  torva_tool_test(monitor_line_tests monitor/monitor_line_tests.cpp monitor/tapped_line.cpp)
  target_link_libraries(monitor_line_tests PRIVATE torva_hostlib util)
endif()
