# The album art of audio files: read through the metadata handler, and the service that looks
# beside the file, in its SQLite cache and then in the tags.
sendalon_object_library(gui_albumart SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/album_art_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/album_art_cache.cpp
  DEPENDS gui_caches sendalon_playout sendalon_sql Qt6::Widgets
)
