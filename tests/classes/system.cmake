sendalon_test(test_system SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_system_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_system_debug_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_system_bug_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_rounding.cpp
  LINK classes_system
  # Our crash handler must see the signals, and a stack must really run out.
  ENVIRONMENT "ASAN_OPTIONS=handle_segv=0 handle_abort=0 handle_sigfpe=0 handle_sigbus=0 detect_stack_use_after_return=0 detect_leaks=0")

# The parts other threads lean on: the per-thread generator, the debug sink, the counters.
sendalon_test(test_system_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_system_threads.cpp
  LINK classes_system
  CONCURRENCY)
