# The importer and exporter bases, hour and block splitting, and the load, save and insert
# operations on playlists.
sendalon_object_library(playlistio_storage
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/item_kinds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playlist_storage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playlist_files.cpp
  DEPENDS sendalon_fileitems sendalon_playlist sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playlistio_storage classes_enums_generated)
endif()
