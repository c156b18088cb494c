# The DHD family's dialogs: the dialogs of the DHD actions, the logic picker and the cell editor
# with a "..." button, and the console remote's dialog with its Toolbox import and monitor; the RM2200D remote's dialog
# with its packet monitor; the Control API remote's dialog with the core data read from the console;
# the console window with its channel strips, logic buttons and monitor; the controls the console
# remote's and the Control API remote's dialogs share (logic field, logic grids, the Logic page).
sendalon_object_library(gui_dhdforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dhd_action_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhd_console_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhd_form_widgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhd_remote_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rm2200d_remote_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dhd_control_api_remote_form.cpp
  DEPENDS gui_helperwin gui_buttons gui_remoteforms gui_config gui_dialogs gui_toolbox remote_dhd remote_action app_ini Qt6::Widgets
)
