# The INI file image, its value encoding and the configuration store on a folder of files.
sendalon_test(test_ini SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_ini_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_configuration.cpp
  LINK app_ini classes_config classes_texts classes_xml classes_json classes_enums classes_threads classes_system
  CONCURRENCY)
if(TARGET test_ini)
  target_compile_definitions(test_ini PRIVATE SENDALON_INI_DATA="${PROJECT_SOURCE_DIR}/data/ini")
endif()
