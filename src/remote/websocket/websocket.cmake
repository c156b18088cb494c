# The WebSocket client (ws and wss on Qt Network, the web server's frame reader and writer) and
# the bases of remotes that keep a WebSocket connection to a device or service open, the second
# with JSON messages.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
sendalon_object_library(remote_websocket
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ws_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/websocket_remote.cpp
  DEPENDS Qt6::Network remote_base webserver_websocket sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_websocket classes_enums_generated)
endif()
