# Our HTTP server against nginx serving the same bytes, measured by wrk.
if(TARGET webserver_http)
  sendalon_bench(bench_webserver QT_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_webserver.cpp
    LINK webserver_http webserver_websocket app_auth classes_json)
endif()
