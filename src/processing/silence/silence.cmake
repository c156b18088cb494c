# The silence detector plug-in: alarm and recovery with their action lists; its module.
sendalon_object_library(processing_silence
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/silence_detector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/silence_detector_module.cpp
  DEPENDS audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(processing_silence classes_enums_generated)
endif()
