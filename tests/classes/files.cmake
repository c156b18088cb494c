# Files and folders, command and entry texts, and the HTTP status check against a local server.
set(SENDALON_FILES_TEST_LINK classes_files classes_enums classes_texts classes_json classes_xml classes_threads
  classes_system)

sendalon_test(test_files SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_file_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_file_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_command_text.cpp
  LINK ${SENDALON_FILES_TEST_LINK}
  TIMEOUT 60)
if(TARGET test_files)
  # A resource compiled into the test: the test's own source, read back by resource name.
  qt_add_resources(test_files test_files_resources PREFIX "/RCDATA" BASE ${CMAKE_CURRENT_LIST_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/test_file_tools.cpp)
  target_compile_definitions(test_files PRIVATE
    SENDALON_TEST_RESOURCE_SOURCE="${CMAKE_CURRENT_LIST_DIR}/test_file_tools.cpp")
endif()

find_package(Qt6 6.4 COMPONENTS Network)
if(TARGET Qt6::Network)
  sendalon_test(test_http_check SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_http_check.cpp
    LINK ${SENDALON_FILES_TEST_LINK} Qt6::Network)
endif()
