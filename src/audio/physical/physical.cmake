# Physical outputs and inputs on the engine's devices, shared by every device family, and the
# native (ALSA) family: its manager, its physical devices and the logical devices over them.
sendalon_object_library(audiomodel_physical
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bass_native_audio_manager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_native_physical_playback_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_native_physical_record_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_physical_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_physical_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_physical_output.cpp
  DEPENDS audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_physical classes_enums_generated)
endif()
