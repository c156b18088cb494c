# The pages of backups, restores and the import of an earlier installation's configuration, and
# the import dialog that start-up offers on a root folder without a configuration.
sendalon_object_library(gui_backup SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backup_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/migrate_form.cpp
  DEPENDS gui_config gui_dialogs gui_files gui_toolbox playlist_outputs tools_backup tools_migration Qt6::Widgets
)
