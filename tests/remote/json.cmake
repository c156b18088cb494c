# The JSON server and client remotes made by the program's start-up, against socat, Python and
# sockets of the test's own on loopback.
sendalon_test(test_json_remotes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_json_remotes.cpp
  LINK sendalon_program_headless ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
