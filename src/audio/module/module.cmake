# The audio module (the engine, the settings of part "bass", the file extensions, the outputs
# and inputs without a sound card) and the virtual mixer that plays a routing node into its
# devices.
sendalon_object_library(audiomodel_module
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_driver_query.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_audio_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_virtual_mixer.cpp
  DEPENDS audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing audiomodel_input audiomodel_output audiomodel_dsp audiomodel_core
          sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_module classes_enums_generated)
endif()
