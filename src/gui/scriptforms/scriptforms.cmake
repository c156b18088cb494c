# The windows of scripting: the "Background Scripts" page over the scripting module's list, the
# background script's dialog and the run-script action's dialog.
sendalon_object_library(gui_scriptforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/script_forms.cpp
  DEPENDS gui_config gui_actionforms gui_dialogs gui_files gui_toolbox gui_skins sendalon_scripting Qt6::Widgets
)
