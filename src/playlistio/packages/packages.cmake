# Playlist packages: a playlist file beside copies of the local audio files it plays, written
# and read through the own XML format, and their registration with the factory.
sendalon_object_library(playlistio_packages
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/playlist_package.cpp
  DEPENDS playlistio_formats playlistio_storage sendalon_fileitems sendalon_audiomodel sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playlistio_packages classes_enums_generated)
endif()
