# The WheatNet-IP family: its settings sections and lines as tables; the mixer and BLADE remotes
# made by start-up from remote.ini against equipment of the test's own on loopback TCP, driving
# the program's playout rendered offline (threads: the thread checker runs it); the keep-alive on
# a dispatcher clock the test moves; scripts calling the remotes and a background script hearing
# the BLADE's events.
sendalon_test(test_wheatstone_types
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wheatstone_types.cpp
  LINK sendalon_program_headless remote_wheatstone ${SENDALON_REMOTE_TCP_TEST_LINK}
)

sendalon_test(test_wheatstone_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wheatstone_remote.cpp
  LINK sendalon_program_headless remote_wheatstone remote_scripting ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
