# What the tests stand on, where a fault would hide others: programs they start.
if(NOT WIN32)
  torva_test(support_tests support/child_process_tests.cpp)
endif()
