torva_test(protocol_tests protocol/protocol_tests.cpp protocol/reply_ownership_tests.cpp)
# The reply rules themselves, reached inside the driver.
torva_test(reply_origin_tests protocol/reply_origin_tests.cpp)
target_link_libraries(reply_origin_tests PRIVATE torva_static)
