# The device lists (and the instance's typed getters of them), the logical record device and
# the file recorder.
sendalon_object_library(audiomodel_input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_device_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_record_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instance_device_lists.cpp
  DEPENDS audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_input classes_enums_generated)
endif()
