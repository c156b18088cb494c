# The audio routing: routing nodes per player, region and item type, their assignment to
# devices and the resolution through the device lists.
sendalon_object_library(audiomodel_routing
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_routing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routing_setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instance_routings.cpp
  DEPENDS sendalon_playlist sendalon_app sendalon_audio sendalon_classes audiomodel_core audiomodel_input
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_routing classes_enums_generated)
endif()
