# The local SQLite caches of what is slow to compute again: the shared handling of a cache file
# (rollback journal, a damaged file moved aside and rebuilt), the waveform peak-data service and
# the album-art service (side pictures, its cache, then the tags).
sendalon_object_library(gui_caches SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cache_database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peak_data_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/album_art_cache.cpp
  DEPENDS gui_albumart analysis_peaks sendalon_sql Qt6::Widgets
)
