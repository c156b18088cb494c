# The audio sources' common ground: the source contract's base, the channel sources with their
# level meter and cue data syncs.
sendalon_object_library(audiomodel_source
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/base_audio_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_bass_audio_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_cue_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_level_info.cpp
  DEPENDS audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_source classes_enums_generated)
endif()
