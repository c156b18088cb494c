# Cached file data: direct reads while a background copy runs, then the switch.
sendalon_test(test_cached_file_data SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_cached_file_data.cpp
  LINK app_filecache app_filedata classes_model classes_lists classes_persist classes_files classes_config
    classes_texts classes_xml classes_json classes_enums classes_threads classes_system
  CONCURRENCY
  TIMEOUT 60)
