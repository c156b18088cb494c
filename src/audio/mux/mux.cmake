# The multiplexer and multi-item source (a list of items played as one timed source), the
# multi-playlist, the aggregated item and the containers over one sub-playlist (plain, hook,
# automatic hook) with the automatic hook container marker.
sendalon_object_library(audiomodel_mux
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/multi_playlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/aggregated_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/container_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_multi_audio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mux_registry.cpp
  DEPENDS audiomodel_silence audiomodel_filesource audiomodel_source audiomodel_output audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_mux classes_enums_generated)
endif()
