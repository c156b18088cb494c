# The system log's outputs on an instance made by the program's start-up: the file output, the
# filters, failures that leave the worker running, and the journal output against a datagram
# socket of the test's own. Local times are Berlin's, so that they differ from UTC.
sendalon_test(test_system_log_outputs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_system_log_outputs.cpp
  LINK sendalon_program_headless sendalon_logging
  ENVIRONMENT TZ=Europe/Berlin
  CONCURRENCY
  TIMEOUT 300)
