# The system log: memory bound and numbering, settings, the daily files and their worker.
sendalon_test(test_system_log SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_system_log.cpp
  LINK app_syslog classes_model classes_persist classes_files classes_config classes_texts classes_xml
    classes_json classes_enums classes_threads classes_system
  CONCURRENCY)
