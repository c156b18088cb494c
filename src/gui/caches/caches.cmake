# The local SQLite caches of what is slow to compute again: the shared handling of a cache file
# (rollback journal, a damaged file moved aside and rebuilt) and the waveform peak-data service.
sendalon_object_library(gui_caches SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cache_database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peak_data_service.cpp
  DEPENDS analysis_peaks sendalon_sql Qt6::Core
)
