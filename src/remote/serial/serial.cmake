# The instance's serial ports over Qt SerialPort ("COM%d" names mapped to this machine's
# devices, one shared port per name) and the remotes on them, with the core remote module.
find_package(Qt6 6.4 REQUIRED COMPONENTS SerialPort)
sendalon_object_library(remote_serial
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/serial_ports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_remote.cpp
  DEPENDS Qt6::SerialPort remote_base remote_joystick sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_serial classes_enums_generated)
endif()
