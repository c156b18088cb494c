# The interfaces of the audio model, the audio module's engine as the model reaches it, and
# the base of the logical devices.
sendalon_object_library(audiomodel_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_module_access.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_audio_device.cpp
  DEPENDS sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_core classes_enums_generated)
endif()
