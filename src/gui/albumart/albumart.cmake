# The album art of audio files for the playlist grid, read through the metadata handler.
sendalon_object_library(gui_albumart SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/album_art_service.cpp
  DEPENDS sendalon_playout Qt6::Widgets
)
