# The system log (numbered entries in memory, the daily log file written by its worker) and the
# configurable lists of the outputs of both logs.
sendalon_object_library(app_syslog SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/system_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_interface_list.cpp
)
add_dependencies(app_syslog classes_enums_generated)
