# The dialogs of the actions that reach outside the playlists and of the device actions: command,
# download, e-mail, serial port and sound-card mixer, each a tab on the action dialog base; the
# action-list editor with the dialogs that hold a list (action-list action, action command, cue
# markers); the file, playlist, network-file and stream actions.
sendalon_object_library(gui_actionforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/outside_action_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/action_list_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_action_forms.cpp
  DEPENDS gui_config gui_toolbox tools_actions playlist_cue audiomodel_cardmixer Qt6::Widgets
)
