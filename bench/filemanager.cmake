# Reading a large file through the file manager (plain and cached to memory) against cat.
set(SENDALON_FILEMANAGER_BENCH_LINK app_filemanager app_filecache app_filedata classes_model classes_lists
  classes_persist classes_files classes_config classes_texts classes_xml classes_json classes_enums
  classes_threads classes_system)
if(TARGET app_http)
  list(PREPEND SENDALON_FILEMANAGER_BENCH_LINK app_http)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/bench_file_manager.cpp)
  sendalon_bench(bench_file_manager SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench_file_manager.cpp
    LINK ${SENDALON_FILEMANAGER_BENCH_LINK})
endif()
