# The JSON server and client remotes made by the program's start-up, against socat, Python and
# sockets of the test's own on loopback.
sendalon_test(test_json_remotes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_json_remotes.cpp
  LINK sendalon_program_headless ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)

# Scripts reach the network remotes made by start-up from remote.ini through the "TCPRemote"
# module's script plug-ins: look-ups by position, sends through the remotes, one-off TCP, UDP and
# JSON messages to peers of the test's own on loopback, and the JSON remotes' documents reaching
# background scripts' event procedures.
sendalon_test(test_tcp_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tcp_script.cpp
  LINK sendalon_program_headless ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
