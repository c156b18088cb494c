# The registration of the processing classes with an instance's factory.
sendalon_object_library(processing_registry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/processing_classes.cpp
  DEPENDS processing_external processing_encoder processing_silence processing_normalize processing_downmix processing_effects processing_params
          analysis_peaks audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(processing_registry classes_enums_generated)
endif()
