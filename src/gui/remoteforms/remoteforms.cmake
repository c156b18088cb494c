# The dialogs of the remotes: the base every remote's dialog derives from (its "Players" page),
# the TCP client, TCP server and UDP server dialogs, the dialog of the remotes on a serial port and
# the serial ports page (line settings, and the device each "COMn" name stands for).
sendalon_object_library(gui_remoteforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/remote_config_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_ports_page.cpp
  DEPENDS gui_config gui_toolbox remote_tcp remote_serial Qt6::Widgets
)
