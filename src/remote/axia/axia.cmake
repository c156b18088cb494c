# The Axia Livewire GPIO family: its settings record and the turn from the device's GPO reports
# into commands, the remote on the TCP client library, the Set GPI action and the module that
# registers them with the remote's script plug-in.
sendalon_object_library(remote_axia
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/axia_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/axia_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/livewire_actions.cpp
  DEPENDS remote_console remote_base remote_action remote_tcp remote_scripting sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_axia classes_enums_generated)
endif()
