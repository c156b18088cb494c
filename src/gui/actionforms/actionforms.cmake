# The dialogs of the actions that reach outside the playlists and of the device actions: command,
# download, e-mail, serial port and sound-card mixer, each a tab on the action dialog base.
sendalon_object_library(gui_actionforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/outside_action_forms.cpp
  DEPENDS gui_config gui_toolbox tools_actions audiomodel_cardmixer Qt6::Widgets
)
