# The dialogs of the now-playing outputs and of the system-log outputs, and the control panel's
# "Logging" page that lists the outputs of the running instance.
sendalon_object_library(gui_logforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/log_forms_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_interface_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_interfaces_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_log_forms.cpp
  DEPENDS gui_config gui_toolbox gui_dialogs gui_files sendalon_logging remote_netlog remote_rest Qt6::Widgets
)
