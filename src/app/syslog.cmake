# The system log: numbered entries in memory, the daily log file written by its worker.
sendalon_object_library(app_syslog SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/system_log.cpp
)
add_dependencies(app_syslog classes_enums_generated)
