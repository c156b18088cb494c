# The Axia Livewire GPIO family: the commands of the device's lines, the GPI lines and the
# settings as tables, and the remote the program's module makes; then the remote made by the
# studio's start-up against a Livewire GPIO device of the test's own on loopback TCP, driving a
# playlist's players on the offline engine, with the Set GPI action, reconnection and scripts.
sendalon_test(test_axia_types
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_axia_types.cpp
  LINK sendalon_program_headless remote_axia ${SENDALON_REMOTE_TCP_TEST_LINK}
)

sendalon_test(test_axia_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_axia_remote.cpp
  LINK sendalon_program_headless remote_axia remote_scripting ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 300
)
