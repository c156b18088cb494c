# Downmix plug-ins: stereo pairs folded left, right or both, and the user's own matrix.
sendalon_object_library(processing_downmix
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/downmix_plugins.cpp
  DEPENDS processing_effects processing_params audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(processing_downmix classes_enums_generated)
endif()
