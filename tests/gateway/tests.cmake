# The MQTT gateway (Linux only): its parts, and the whole gateway against a
# real broker that the fixture starts on a loopback port.
if(NOT WIN32)
  torva_test(gateway_unit_tests gateway/gateway_unit_tests.cpp gateway/line_gateway_tests.cpp gateway/store_tests.cpp)
  target_link_libraries(gateway_unit_tests PRIVATE torva_gateway)
  torva_test(sparkplug_tests gateway/sparkplug_payload_tests.cpp)
  target_link_libraries(sparkplug_tests PRIVATE torva_sparkplug)
endif()
if(NOT WIN32)
  torva_test(gateway_broker_tests gateway/gateway_broker_tests.cpp)
  # The tool as users run it too.
  target_link_libraries(gateway_broker_tests PRIVATE torva_broker_fixture torva_gateway_web torva_tool_test_support)
  add_dependencies(gateway_broker_tests torva torva_tool torva-gateway)
  # Against an independent Sparkplug B host application under Node.js.
  torva_test(sparkplug_host_tests gateway/sparkplug_host_tests.cpp gateway/sparkplug_host.cpp)
  target_link_libraries(sparkplug_host_tests PRIVATE torva_broker_fixture)
  target_compile_definitions(sparkplug_host_tests PRIVATE
                             TORVA_SPARKPLUG_HOST_DIR="${PROJECT_SOURCE_DIR}/tests/sparkplug"
                             TORVA_SPARKPLUG_PACKAGES="${PROJECT_SOURCE_DIR}/build/sparkplug-host/node_modules")
  add_dependencies(sparkplug_host_tests torva)
endif()
