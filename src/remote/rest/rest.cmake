# The REST remote (the HTTP/HTTPS server as a remote, with its users' plug-in permissions, the
# file server and the WebSocket operations) and the core's REST plug-ins; the REST client, the
# REST action, the REST now-playing output and the "REST" module with its RPC command.
sendalon_object_library(remote_rest
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rest_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_rest_plugins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_actions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_log_interface.cpp
  DEPENDS remote_base tools_actions db_backend db_permissions webserver_rest webserver_http webserver_websocket playlist_logs logging_nowplaying sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_rest classes_enums_generated)
endif()

# The module on its own: it also registers the REST script plug-ins, which stand on the REST
# remote and client (remote_scripting uses remote_rest), so those link without scripting.
sendalon_object_library(remote_rest_module
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rest_module.cpp
  DEPENDS remote_rest remote_scripting sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_rest_module classes_enums_generated)
endif()
list(APPEND SENDALON_AREA_GROUP_TARGETS remote_rest_module)
