# The access client: requests in, playlists, items and values out; storage paths, the item
# cache, the SQL client with its connection locks and the upload into storage folders, and the
# import of audio files.
sendalon_object_library(dbclient_access SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_db_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_kept_connections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_import_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_db_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_playlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_scan.cpp
  DEPENDS dbclient_library sendalon_playlistio sendalon_fileitems processing_encoder analysis_peaks analysis_metadata analysis_tags audiomodel_wav audiomodel_core sendalon_db sendalon_playlist sendalon_app sendalon_sql sendalon_classes
)
