# The now-playing outputs on an instance made by the program's start-up: the XML file, the
# database log on SQLite, PostgreSQL and MariaDB, HTTP requests and title updates to recording
# web servers of the test's own. Texts and requests, not sound: it runs beside other tests.
sendalon_test(test_nowplaying_logs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_nowplaying_logs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../app/http_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../streaming/streaming_test_bed.cpp
  LINK sendalon_program sendalon_logging
  LABELS integration
  TIMEOUT 300)
if(TARGET test_nowplaying_logs)
  target_compile_definitions(test_nowplaying_logs PRIVATE SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
endif()
