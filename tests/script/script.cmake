# The script language as tables of programs, and the host with its plug-ins, includes and
# bounds; calls from several threads run under TSan as well.
sendalon_test(test_script SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_script_language.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_script_classes.cpp
  LINK script_host script_library script_engine script_lang app_factory classes_model classes_lists classes_persist
    classes_files classes_config classes_texts classes_xml classes_json classes_enums classes_threads classes_system
  CONCURRENCY)
