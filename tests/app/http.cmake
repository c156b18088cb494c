# The HTTP and FTP clients and the downloading file data, against local servers the tests start.
set(SENDALON_HTTP_TEST_LINK app_http app_filedata classes_model classes_lists classes_persist classes_files
  classes_config classes_texts classes_xml classes_json classes_enums classes_threads classes_system)
sendalon_test(test_http_client SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ftp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_fixture.cpp
  LINK ${SENDALON_HTTP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 120)
sendalon_test(test_cached_http SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_cached_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_fixture.cpp
  LINK ${SENDALON_HTTP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 120)
foreach(test_target test_http_client test_cached_http)
  if(TARGET ${test_target})
    target_compile_definitions(${test_target} PRIVATE
      SENDALON_HTTP_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
  endif()
endforeach()
