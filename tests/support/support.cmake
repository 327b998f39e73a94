# What the tests and the benchmarks share: the driver in process, test lines,
# waits that look again until something holds, programs started as users
# start them, gateway job files, and the broker the gateway runs against.
# Included by both, since the benchmarks are built without the tests too.
include_guard(GLOBAL)

if(WIN32)
  set(TORVA_TEST_SUPPORT_PLATFORM test_port_win32.cpp)
else()
  set(TORVA_TEST_SUPPORT_PLATFORM test_port_posix.cpp ser2net_server.cpp child_process_posix.cpp)
endif()
list(TRANSFORM TORVA_TEST_SUPPORT_PLATFORM PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
add_library(torva_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/host_log_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eventually.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_port.cpp
  ${TORVA_TEST_SUPPORT_PLATFORM})
target_include_directories(torva_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${PROJECT_SOURCE_DIR})
# Pseudo-terminals are opened and read, and their rates seen, through the serial library.
target_link_libraries(torva_test_support PUBLIC torva bramel torva_sim torva_serial_line)

if(TARGET torva_gateway)
  add_library(torva_broker_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/broker_fixture.cpp)
  target_link_libraries(torva_broker_fixture PUBLIC torva_test_support torva_gateway)
endif()
