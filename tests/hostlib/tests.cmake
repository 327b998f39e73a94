# The host library: the rules every program shares, in process, on a
# simulated line (a pseudo-terminal, or COM1-COM2 under Wine).
torva_test(hostlib_tests hostlib/session_tests.cpp hostlib/host_rules_tests.cpp hostlib/device_server_tests.cpp)
target_link_libraries(hostlib_tests PRIVATE torva_hostlib)
if(NOT WIN32)
  torva_test(hostlib_posix_tests hostlib/port_names_posix_tests.cpp hostlib/device_rate_posix_tests.cpp)
  target_link_libraries(hostlib_posix_tests PRIVATE torva_hostlib)
  # Against Debian's ser2net, a real serial device server on loopback.
  torva_test(device_server_tests hostlib/device_server_posix_tests.cpp)
  target_link_libraries(device_server_tests PRIVATE torva_hostlib)
endif()
