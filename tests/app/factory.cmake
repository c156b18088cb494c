set(SENDALON_APP_FACTORY_TEST_LINK app_factory classes_model classes_lists classes_persist classes_files
  classes_config classes_texts classes_xml classes_json classes_enums classes_threads classes_system)

sendalon_test(test_factory SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_module_registry.cpp
  LINK ${SENDALON_APP_FACTORY_TEST_LINK}
  CONCURRENCY
  TIMEOUT 60)
