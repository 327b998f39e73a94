# The 32-bit product DLL under emulated i386: the suites that its record
# layout, calling convention and i686 code can get wrong, linked into one
# program, since each program start under emulation costs most of a minute.
# Nothing here runs the soak or the fuzz targets.
set(product_suite_sources
  product/host_abi_tests.cpp
  product/fresh_log_listener.cpp
  unit/boundary_tests.cpp
  unit/address_tests.cpp
  lifecycle/lifecycle_tests.cpp
  protocol/protocol_tests.cpp
  protocol/reply_ownership_tests.cpp
  reliability/hostile_input_tests.cpp
  serial/port_fixture.cpp
  serial/serial_contract_tests.cpp
  serial/line_peer_win32.cpp)
torva_test(product_suites ${product_suite_sources})

# The DLL exports KelMain undecorated while 32-bit callers ask for the stdcall
# name KelMain@4: an import library as a host makes one joins the two. It
# comes before the DLL's own import library on the link line.
set(product_host_import ${CMAKE_CURRENT_BINARY_DIR}/libtorva_host_import.a)
add_custom_command(OUTPUT ${product_host_import}
  COMMAND ${TORVA_DLLTOOL} -m i386 -k -d ${CMAKE_CURRENT_SOURCE_DIR}/product/torva_host_import.def
          -l ${product_host_import}
  DEPENDS product/torva_host_import.def
  COMMENT "Host import library for torva.dll")
add_custom_target(product_host_import DEPENDS ${product_host_import})
add_dependencies(product_suites product_host_import torva)
target_link_libraries(product_suites PRIVATE ${product_host_import})
# The serial contract suite drives the serial library itself: its objects are
# linked in, the rest of the driver is reached through torva.dll only.
target_sources(product_suites PRIVATE $<TARGET_OBJECTS:torva_serial>)
# The hostile-input table starts the same program a second time, so that a
# crash of the emulator in one half leaves the other half's results.
set(product_hostile_suites "HostileHost.*:Table/HostileTransfers.*:Table/HostilePortNames.*")
set_tests_properties(product_suites PROPERTIES ENVIRONMENT "GTEST_FILTER=-${product_hostile_suites}")
add_test(NAME product_hostile_input COMMAND ${TORVA_TEST_RUNNER} $<TARGET_FILE:product_suites>)
set_tests_properties(product_hostile_input PROPERTIES
  ENVIRONMENT "GTEST_FILTER=${product_hostile_suites}" RESOURCE_LOCK serial_lines TIMEOUT 600)
