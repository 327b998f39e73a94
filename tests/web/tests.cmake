# The gateway's web view (Linux only): its API over HTTP, and the page in a
# real headless browser.
if(NOT WIN32)
  add_library(torva_web_line STATIC web/web_line.cpp gateway/broker_fixture.cpp)
  target_include_directories(torva_web_line PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(torva_web_line PUBLIC torva_tool_core torva_test_support GTest::gtest)
  torva_test(web_view_tests web/web_view_tests.cpp)
  target_link_libraries(web_view_tests PRIVATE torva_web_line)
  add_dependencies(web_view_tests torva)
endif()
