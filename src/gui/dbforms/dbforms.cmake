# The databases' configuration dialogs: the base every database's dialog shares (the "Advanced"
# page with the custom caption) and the script database's dialog.
sendalon_object_library(gui_dbforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/database_config_forms.cpp
  DEPENDS gui_config gui_files gui_toolbox gui_skins Qt6::Widgets
)
