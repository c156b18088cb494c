# The DHD console family: its configuration records.
sendalon_object_library(remote_dhd
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dhd_types.cpp
  DEPENDS remote_console sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_dhd classes_enums_generated)
endif()
