# The library routes of the SQL backend: items loaded into the item model and served as
# documents and lists, searches, folder contents and smart folders, item saving and the hour
# playlists, the play log and the campaign documents.
sendalon_object_library(dbclient_library SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/item_campaigns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_saver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes_item_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes_folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes_playlists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes_templates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes_playlistlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smart_folder_config.cpp
  DEPENDS sendalon_db sendalon_playlist sendalon_app sendalon_sql sendalon_classes
)
