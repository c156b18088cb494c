# The instance: settings and clamps, module loading order and reverse finalisation, start-up
# and shutdown broadcasts.
set(SENDALON_INSTANCE_TEST_LINK app_instance app_syslog app_filemanager app_filecache app_http app_filedata app_auth app_ini app_factory app_remote classes_configobj classes_logic classes_model
  classes_lists classes_persist classes_files classes_config classes_texts classes_xml classes_json classes_enums
  classes_threads classes_system)

sendalon_test(test_instance SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_instance.cpp
  LINK ${SENDALON_INSTANCE_TEST_LINK}
  TIMEOUT 60)
