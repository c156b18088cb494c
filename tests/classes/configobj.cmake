# Configuration objects and their lists: the section form of every field kind and the XML and
# JSON forms built from it, switching with rollback, restart on change, lists re-created by
# type. Run once more under de_DE.UTF-8 (decimal comma): the written texts must not change.
set(SENDALON_CONFIGOBJ_TEST_LINK classes_configobj classes_lists classes_persist classes_config classes_model
  classes_texts classes_enums classes_threads classes_system classes_xml classes_json)

sendalon_test(test_config_object SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_config_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_config_object_list.cpp
  LINK ${SENDALON_CONFIGOBJ_TEST_LINK}
  ENVIRONMENT "LC_ALL=C.UTF-8;SENDALON_TEST_DECIMAL_POINT=.")

if(TARGET test_config_object)
  target_compile_definitions(test_config_object PRIVATE SENDALON_CONFIGOBJ_DATA="${PROJECT_SOURCE_DIR}/data/configobj")
  add_test(NAME test_config_object_de_DE COMMAND test_config_object)
  set_tests_properties(test_config_object_de_DE PROPERTIES
    FIXTURES_REQUIRED texts_de_DE LABELS unit TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=de_DE.UTF-8;SENDALON_TEST_DECIMAL_POINT=,")
endif()

# Items switched from several threads at once through their list, also under TSan.
sendalon_test(test_config_object_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_config_object_threads.cpp
  LINK ${SENDALON_CONFIGOBJ_TEST_LINK}
  CONCURRENCY)
