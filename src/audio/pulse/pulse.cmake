# The sound server's endpoints (PulseAudio, or PipeWire through its PulseAudio interface) as the
# "WASAPI" device family: physical devices per sink and source on the shared engine-backed
# physical output and input, the devices that follow the server's defaults, and the manager
# that registers their logical devices and follows hot-plug and default changes.
sendalon_object_library(audiomodel_pulse
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bass_wasapi_physical_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_wasapi_default_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_wasapi_manager.cpp
  DEPENDS audiomodel_physical audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_pulse classes_enums_generated)
endif()
