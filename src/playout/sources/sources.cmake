# Source controls: one audio source of one item driven on one output (on air, PFL, external
# PFL), with the end-of-file warning and next-item preroll markers.
sendalon_object_library(playout_sources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_control.cpp
  DEPENDS audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_sources classes_enums_generated)
endif()
