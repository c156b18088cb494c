# The containers that lay out more than one sub-playlist: region and advertising containers,
# the news container, the multi-track container, the automatic file container, and the
# cartwall page item.
sendalon_object_library(audiomodel_containers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/containers_common.cpp
    ${CMAKE_CURRENT_LIST_DIR}/region_container_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ad_container_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/news_container_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/multi_track_container_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auto_file_container_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_page_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/containers_registry.cpp
  DEPENDS audiomodel_mux audiomodel_silence audiomodel_filesource audiomodel_source audiomodel_output audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_containers classes_enums_generated)
endif()
