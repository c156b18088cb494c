# The LWCP family: the argument parser as a table of lines and their typed results or refusals.
sendalon_test(test_lwcp_parser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lwcp_parser.cpp
  LINK sendalon_program_headless remote_lwcp remote_scripting
)

# The VX phone-system remote made by start-up from remote.ini, against phone systems of the
# test's own on loopback TCP (vx_simulator.h), with a background script hearing its events.
sendalon_test(test_lwcp_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lwcp_remote.cpp
  LINK sendalon_program_headless remote_lwcp remote_scripting ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 300
)
