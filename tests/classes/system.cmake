sendalon_test(test_system SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_system_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_system_debug_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_system_bug_report.cpp
  LINK classes_system)

# The parts other threads lean on: the per-thread generator, the debug sink, the counters.
sendalon_test(test_system_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_system_threads.cpp
  LINK classes_system
  CONCURRENCY)
