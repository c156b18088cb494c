# The parameterised DSP plug-in base: typed parameters with ranges and defaults, their keys in
# the configuration, and the parameter block handed to our effects.
sendalon_object_library(processing_params
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dsp_parameters.cpp
  DEPENDS audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(processing_params classes_enums_generated)
endif()
