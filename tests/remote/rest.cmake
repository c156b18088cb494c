# The REST remote with the core's plug-ins on a started instance with playout running on the
# offline engine, driven by curl, netcat, a raw-socket WebSocket client and generated malformed
# requests.
sendalon_test(test_rest_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rest_remote.cpp
  LINK sendalon_program_headless remote_rest tools_actions tools_itemops tools_expand webserver_rest webserver_http webserver_websocket app_auth classes_json
       playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_item streaming_cast streaming_connection
       processing_encoder ${SENDALON_REMOTE_TCP_TEST_LINK}
  LABELS integration
  CONCURRENCY
  TIMEOUT 600
)
if(TARGET test_rest_remote)
  target_compile_definitions(test_rest_remote PRIVATE SENDALON_WS_CLIENT="${CMAKE_SOURCE_DIR}/tests/webserver/ws_client.py")
endif()

# The REST remote's user store in a music database of the program's start-up instance (SQLite,
# PostgreSQL, MariaDB), checked by curl against the running remote.
sendalon_test(test_rest_auth_database
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rest_auth_database.cpp
  LINK sendalon_program remote_rest webserver_rest webserver_http webserver_websocket app_auth dbclient_access dbclient_library db_schema db_backend
       db_permissions db_types processing_encoder analysis_peaks analysis_metadata analysis_tags playlist_factory playlist_item
       ${SENDALON_REMOTE_TCP_TEST_LINK}
  LABELS integration
  TIMEOUT 300
)

# The REST client, the REST action, the RPC command and the REST now-playing output of one
# instance against a second instance of the program in a child process (its REST remote and
# logger, playout on the offline engine), the HTTP fixture's echo route and python3 -m http.server.
sendalon_test(test_rest_client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rest_client.cpp ${CMAKE_CURRENT_LIST_DIR}/../app/http_fixture.cpp
  LINK sendalon_program_headless remote_rest tools_actions webserver_rest webserver_http webserver_websocket app_auth classes_json
       playlist_factory playlist_item processing_encoder ${SENDALON_REMOTE_TCP_TEST_LINK}
  LABELS integration
  CONCURRENCY
  TIMEOUT 600
)
if(TARGET test_rest_client)
  target_compile_definitions(test_rest_client PRIVATE SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
endif()
