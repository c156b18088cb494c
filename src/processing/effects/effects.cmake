# Our own effects (volume, automatic gain, compressors, echo, channel mix) and the effect
# plug-ins that run them.
sendalon_object_library(processing_effects
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/effect_processors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/effect_plugins.cpp
  DEPENDS processing_params audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(processing_effects classes_enums_generated)
endif()
