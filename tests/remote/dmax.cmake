# The D-MAX console family: its frames, the reader and the decoder against byte vectors, and the
# remote's settings through its section.
sendalon_test(test_dmax_protocol
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dmax_protocol.cpp
  LINK sendalon_program_headless remote_dmax ${SENDALON_REMOTE_TCP_TEST_LINK}
)

# The D-MAX remote made by start-up from remote.ini on the program's playout rendered offline,
# against a console of the test's own over a socat pseudo-terminal pair; a background script
# sends the players' states back; scripts call the remote; the console floods while scripts call
# in (the thread checker runs it).
sendalon_test(test_dmax_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dmax_remote.cpp
  LINK sendalon_program_headless remote_dmax remote_serial remote_scripting ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
