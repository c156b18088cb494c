# The Ember+ consumer remotes on the TCP client library: the parameter rules, the generic and the
# Lawo consumer remote, and the "EmberPlus" module that registers them with the script plug-in.
sendalon_object_library(remote_emberplus
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ember_plus_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ember_plus_consumer_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lawo_ember_plus_consumer_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ember_plus_module.cpp
  DEPENDS remote_scripting remote_tcp remote_base remote_console sendalon_emberplus sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_emberplus classes_enums_generated)
endif()
