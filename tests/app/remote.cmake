# The remote controller (command splitting, SLEEP and BUGREPORT, execute messages, pauses that
# leave the shared dispatch thread free) and the message records and observe adapter.
set(SENDALON_REMOTE_TEST_LINK app_remote classes_configobj classes_lists classes_persist classes_config classes_model
  classes_texts classes_enums classes_threads classes_system classes_xml classes_json)

sendalon_test(test_remote_controller SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_remote_controller.cpp
  LINK ${SENDALON_REMOTE_TEST_LINK}
  CONCURRENCY)

sendalon_test(test_queue_wrappers SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_queue_wrappers.cpp
  LINK ${SENDALON_REMOTE_TEST_LINK}
  CONCURRENCY)
