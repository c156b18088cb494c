# Our HTTP server against nginx serving the same bytes, measured by wrk: the bare server, and
# the REST remote of an instance made as the program makes it, with authentication.
if(TARGET webserver_http AND TARGET sendalon_program)
  sendalon_bench(bench_webserver QT_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_webserver.cpp
    LINK sendalon_program remote_rest webserver_http webserver_websocket app_auth classes_json)
endif()
