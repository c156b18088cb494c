# The SAS console family: its configuration records against sections written by hand, and its
# byte protocol against frames worked out by hand.
sendalon_test(test_sas_types
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sas_types.cpp
  LINK sendalon_program_headless remote_sas ${SENDALON_REMOTE_TCP_TEST_LINK}
)

# The SAS remotes made by start-up from remote.ini on the program's playout rendered offline,
# against consoles of the test's own on loopback TCP and on a socat pseudo-terminal pair; the
# actions' frames; background scripts' event procedures and scripts calling the remote; switching off while the console floods the remote (the thread checker runs it).
sendalon_test(test_sas_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sas_remote.cpp
  LINK sendalon_program_headless remote_sas remote_serial remote_scripting remote_vt ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
