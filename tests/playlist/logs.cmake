# The log interface lists and the now-playing logger with its tickets; the logger's tests hold
# tickets on several threads, so they run under TSan as well.
set(SENDALON_LOGS_TEST_LINK playlist_logs app_syslog classes_configobj classes_lists classes_model classes_persist
  classes_files classes_config classes_texts classes_xml classes_json classes_enums classes_threads classes_system)

sendalon_test(test_log_interface_list SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_log_interface_list.cpp
  LINK ${SENDALON_LOGS_TEST_LINK})

sendalon_test(test_now_playing_logger SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_now_playing_logger.cpp
  LINK ${SENDALON_LOGS_TEST_LINK}
  CONCURRENCY)
