# The ASIO device family on JACK: its manager, the physical device per server with its output
# and input parts on the engine-backed physical base, and a logical device per channel group.
sendalon_object_library(audiomodel_jack
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bass_asio_manager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_asio_physical_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jack_port_map_device.cpp
  DEPENDS audiomodel_physical audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_jack classes_enums_generated)
endif()
