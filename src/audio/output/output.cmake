# Sinks and outputs: the mixers that sources play into and count their active sources, the
# logical playback device over a channel range of a physical output, and the no-audio output
# and input.
sendalon_object_library(audiomodel_output
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bass_mixer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_no_audio_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_playback_device.cpp
  DEPENDS sendalon_playlist sendalon_app sendalon_audio sendalon_classes audiomodel_core audiomodel_dsp
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_output classes_enums_generated)
endif()
