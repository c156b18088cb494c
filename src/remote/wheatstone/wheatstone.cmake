# The WheatNet-IP family: the settings of its mixer and BLADE remotes and the lines they
# exchange, the two remotes on the TCP client library, and the module that registers them with
# the family's script plug-ins (in remote/scripting).
sendalon_object_library(remote_wheatstone
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wheatstone_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wheatstone_remote.cpp
  DEPENDS remote_tcp remote_base remote_scripting sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_wheatstone classes_enums_generated)
endif()
