# The dialogs of the remotes: the base every remote's dialog derives from (its "Players" page),
# the TCP client, TCP server and UDP server dialogs, the dialog of the remotes on a serial port and
# the serial ports page (line settings, and the device each "COMn" name stands for); the base of
# the dialogs of actions that address one remote of a family; the MIDI remote's dialog with its
# monitor, command list and command dialog; the joystick, IO-Warrior and K8055 dialogs with their
# command tables; the hotkey remotes' dialog with its key field; what the dialogs of the remotes that
# turn messages into commands share (the "Command" group, the monitor table, the selected player's entry);
# the REST remote's dialog, whose "Manage Users..." opens the administration of its user store; the
# network sync page ("Advanced\Network Sync"), registered only when the program has that module.
sendalon_object_library(gui_remoteforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/remote_config_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_ports_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_action_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midi_remote_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_remote_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_remote_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_form_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rest_remote_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_sync_page.cpp
  DEPENDS gui_config gui_toolbox remote_tcp remote_serial remote_action remote_midi remote_joystick remote_hid
    remote_hotkey remote_rest remote_netsync gui_auth gui_dialogs Qt6::Widgets
)
