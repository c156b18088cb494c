# Scripts reach the REST server and client through the "REST" module's script plug-ins on an
# instance made by start-up: REST calls to the HTTP fixture, python3 -m http.server and the
# instance's own REST remote, RESTExecuteCommand, handlers' REST errors checked with curl, and a
# WebSocket client's traffic reaching background scripts.
sendalon_test(test_rest_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rest_script.cpp ${CMAKE_CURRENT_LIST_DIR}/../app/http_fixture.cpp
  LINK sendalon_program_headless remote_rest webserver_rest webserver_http webserver_websocket app_auth classes_json
       playlist_factory playlist_item processing_encoder ${SENDALON_REMOTE_TCP_TEST_LINK}
  LABELS integration
  CONCURRENCY
  TIMEOUT 600
)
if(TARGET test_rest_script)
  target_compile_definitions(test_rest_script PRIVATE SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
endif()
