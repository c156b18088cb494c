# Normalisation of whole files to a sample peak, a true peak or a loudness target, measured by
# the loudness analyser in a preparation pass.
sendalon_object_library(processing_normalize
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/normalize_plugins.cpp
  DEPENDS processing_effects processing_params analysis_peaks audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(processing_normalize classes_enums_generated)
endif()
