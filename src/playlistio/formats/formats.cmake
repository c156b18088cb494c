# The formats: own XML, JSON, desktop and package playlists, M3U and M3U8 (with the look at what
# their address lines hold), the cue-sheet writer, and their registration with the factory.
sendalon_object_library(playlistio_formats
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/m3u_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/address_probe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cue_sheet_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playlist_formats.cpp
  DEPENDS playlistio_storage sendalon_fileitems sendalon_audiomodel sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playlistio_formats classes_enums_generated)
endif()
