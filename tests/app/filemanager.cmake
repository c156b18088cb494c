# The file manager: path replacements, location kinds, the shared cache, copy policy,
# monitoring, and opens that never wait for another file's I/O.
set(SENDALON_FILEMANAGER_TEST_LINK app_filemanager app_http app_filecache app_filedata classes_model classes_lists
  classes_persist classes_files classes_config classes_texts classes_xml classes_json classes_enums
  classes_threads classes_system)
sendalon_test(test_file_manager SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_file_manager.cpp
  LINK ${SENDALON_FILEMANAGER_TEST_LINK}
  CONCURRENCY
  TIMEOUT 60)

# Web and FTP addresses through the file manager, against the local servers of the HTTP tests.
sendalon_test(test_file_manager_remote SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_file_manager_remote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_fixture.cpp
  LINK ${SENDALON_FILEMANAGER_TEST_LINK}
  TIMEOUT 120)
if(TARGET test_file_manager_remote)
  target_compile_definitions(test_file_manager_remote PRIVATE
    SENDALON_HTTP_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
endif()
