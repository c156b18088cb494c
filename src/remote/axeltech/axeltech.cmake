# The Axel Tech Oxygen consoles: the remote's settings record and the console's line protocol as
# plain functions, the Oxygen remote on the TCP client library, and the module that registers it.
sendalon_object_library(remote_axeltech
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/axeltech_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/oxygen_remote.cpp
  DEPENDS remote_tcp remote_base remote_console sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_axeltech classes_enums_generated)
endif()
