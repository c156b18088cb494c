# The instance's runtime state and own commands (through the remote controller, on the shared
# dispatch thread, with action lists on their own worker), and the command vocabulary.
sendalon_test(test_runtime SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_runtime.cpp
  LINK ${SENDALON_INSTANCE_TEST_LINK}
  TIMEOUT 60
  CONCURRENCY)

sendalon_test(test_command_vocabulary SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_command_vocabulary.cpp
  LINK ${SENDALON_INSTANCE_TEST_LINK})
