# The Axel Tech Oxygen console remote: its settings record and line protocol as tables, and the
# remote the program's module makes against an Oxygen simulator of the test's own on loopback
# TCP, driving players and the cartwall on the offline engine.
sendalon_test(test_axeltech_types
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_axeltech_types.cpp
  LINK sendalon_program_headless remote_axeltech ${SENDALON_REMOTE_TCP_TEST_LINK}
)

sendalon_test(test_oxygen_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_oxygen_remote.cpp
  LINK sendalon_program_headless remote_axeltech ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
