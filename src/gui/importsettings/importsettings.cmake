# The dialog of the playlist import settings: import source, file format and style with the hour
# and block splits, file location, audio file defaults and the import tasks for unknown files.
sendalon_object_library(gui_importsettings SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/playlist_import_settings_config.cpp
  DEPENDS gui_config gui_toolbox tools_importmanager Qt6::Widgets
)
