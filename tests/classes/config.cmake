# Configuration values, sets in configuration, local settings and parameter values. The test
# binary runs twice, in the C locale and under de_DE.UTF-8 (decimal comma): what is written
# must come out the same in both.
set(SENDALON_CONFIG_TEST_LINK classes_config classes_texts classes_xml classes_json classes_enums
  classes_threads classes_system)

sendalon_test(test_config SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_config_values_locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_config_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_config_values_composite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_config_sets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_local_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_parameter_value.cpp
  LINK ${SENDALON_CONFIG_TEST_LINK}
  ENVIRONMENT "LC_ALL=C.UTF-8;SENDALON_TEST_DECIMAL_POINT=.")

if(TARGET test_config)
  target_compile_definitions(test_config PRIVATE SENDALON_CONFIG_DATA="${PROJECT_SOURCE_DIR}/data/config")
  # The German locale is made by the fixture of the text tests when the system lacks it.
  add_test(NAME test_config_de_DE COMMAND test_config)
  set_tests_properties(test_config_de_DE PROPERTIES
    FIXTURES_REQUIRED texts_de_DE LABELS unit TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=de_DE.UTF-8;SENDALON_TEST_DECIMAL_POINT=,")
endif()

# Many threads reading and writing one section at once, also under TSan.
sendalon_test(test_config_values_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_config_values_threads.cpp
  LINK ${SENDALON_CONFIG_TEST_LINK}
  CONCURRENCY)
