# What a scheduler run reads before it picks: the selection settings of the database and of
# each folder, the run's configuration, the folder contents with their order and restrictions,
# the run's log and its random source.
sendalon_object_library(scheduler_settings SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/scheduler_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheduler_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_data.cpp
  DEPENDS dbclient_access dbclient_library sendalon_db sendalon_playlist sendalon_app sendalon_sql sendalon_classes)
