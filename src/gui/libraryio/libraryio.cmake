# The dialogs the library exporters ask through: the save-file dialog with the exporter's filter,
# the input box with a history of earlier entries, the playlist save dialog over the playlist
# formats. The studio's start-up installs them behind the exporters' dialog hook.
sendalon_object_library(gui_libraryio SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/library_export_dialogs.cpp
  DEPENDS gui_files gui_dialogs sendalon_playout Qt6::Widgets
)
