# The LWCP family (Livewire Control Protocol): the parser of a line's properties, the base LWCP
# remote on the TCP client library, the VX phone-system remote and the module that registers it
# with the family's script plug-ins (in remote/scripting).
sendalon_object_library(remote_lwcp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lwcp_parser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lwcp_remote.cpp
  DEPENDS remote_tcp remote_base remote_scripting sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_lwcp classes_enums_generated)
endif()
