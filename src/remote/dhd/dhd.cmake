# The DHD console family: its configuration records and its message protocol (framing, checks
# and parsing over TCP packets and the two serial framings).
sendalon_object_library(remote_dhd
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dhd_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dhd_protocol.cpp
  DEPENDS remote_console sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_dhd classes_enums_generated)
endif()
