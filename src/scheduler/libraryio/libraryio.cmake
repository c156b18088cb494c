# Library import and export for the database management window: the importer and exporter
# bases with delimited text, the own CSV format, the song lists of other broadcast systems, the
# import files of outside music schedulers, custom text, playlist files and Raduga files.
# Headless; the exporters' dialogs are installed by the GUI.
sendalon_object_library(scheduler_libraryio SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/library_storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_csv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_imports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_exports.cpp
  DEPENDS dbclient_access tools_expand sendalon_playlistio sendalon_fileitems sendalon_playlist sendalon_app sendalon_classes)
