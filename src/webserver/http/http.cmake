# The HTTP/1.1 server on Qt Network (plain and TLS listeners, one event loop on the server's
# thread) with the request phases, and its variant that authenticates over the user store.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
sendalon_object_library(webserver_http SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rest_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_rest_server.cpp
  DEPENDS Qt6::Network webserver_websocket app_auth classes_json
)
if(TARGET classes_enums_generated)
  add_dependencies(webserver_http classes_enums_generated)
endif()
