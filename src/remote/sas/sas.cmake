# The SAS console family: its configuration records, its byte protocol (framing, checks and the
# resynchronisation after a wrong frame), the console remote over a serial port or TCP, its
# actions and the module that registers them with the family's script plug-ins.
sendalon_object_library(remote_sas
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sas_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sas_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sas_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sas_actions.cpp
  DEPENDS remote_console remote_base remote_action remote_tcp remote_scripting sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_sas classes_enums_generated)
endif()
