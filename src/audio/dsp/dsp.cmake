# DSP plug-ins (the base of every sound-processing step) and the chains that run them on a
# channel or over a whole file.
sendalon_object_library(audiomodel_dsp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/base_bass_dsp_plugin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_dsp_plugin_list.cpp
  DEPENDS audiomodel_wav audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_dsp classes_enums_generated)
endif()
