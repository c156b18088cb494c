# The system log's windows: the live view of the running log with the start-up error check, the
# view of an archived daily file, and their list with filter, search and copy.
sendalon_object_library(gui_logviewers SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/system_log_viewers.cpp
  DEPENDS sendalon_logging gui_config gui_forms gui_dialogs gui_files gui_toolbox gui_icons Qt6::Widgets
)
