# Network sync between the playout instances of a station: network messages, the ON AIR state
# within a group and forwarded commands as UDP broadcast datagrams, on a QUdpSocket of its own
# thread.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
sendalon_object_library(remote_netsync
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/network_sync_module.cpp
  DEPENDS Qt6::Network sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_netsync classes_enums_generated)
endif()
