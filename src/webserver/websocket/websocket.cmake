# RFC 6455 framing and the endpoints of open WebSocket connections (no socket of their own:
# they run on the HTTP server's connections).
sendalon_object_library(webserver_websocket SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ws_connection.cpp
)
