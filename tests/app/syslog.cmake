# The system log: memory bound and numbering, settings, the daily files and their worker, the
# outputs list, the drain on destruction; the daily files read back by jq.
set(SENDALON_SYSLOG_TEST_LINK app_syslog classes_configobj classes_lists classes_model classes_persist classes_files
  classes_config classes_texts classes_xml classes_json classes_enums classes_threads classes_system)

sendalon_test(test_system_log SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_system_log.cpp
  LINK ${SENDALON_SYSLOG_TEST_LINK}
  CONCURRENCY)

# Eight threads logging 100,000 entries each with file logging on: every line in the file.
# Not under TSan: the instrumented build would take minutes for the same volume, and the
# threads' interplay is covered by test_system_log there.
sendalon_test(test_system_log_load SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_system_log_load.cpp
  LINK ${SENDALON_SYSLOG_TEST_LINK}
  TIMEOUT 120)
