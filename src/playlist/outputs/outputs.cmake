# The base of the now-playing outputs: what they report, their filters, delay and the
# "not playing" notice; the line log.
sendalon_object_library(playlist_outputs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base_log_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_log_interface.cpp
  DEPENDS playlist_logs playlist_item
)
add_dependencies(playlist_outputs classes_enums_generated)
