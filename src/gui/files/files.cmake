# The playlist file dialogs: open, import and save over every registered importer and exporter,
# and the files of a drop made into playlist items.
sendalon_object_library(gui_files SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/playlist_dialogs.cpp
  DEPENDS sendalon_playout Qt6::Widgets
)
