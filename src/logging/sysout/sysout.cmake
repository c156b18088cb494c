# The system log's outputs: a daily text file, the system journal and e-mail, each filtering by
# category and pattern on a worker of its own; the summary of the errors met while the program
# started.
sendalon_object_library(logging_sysout SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/system_log_outputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_errors.cpp
  DEPENDS app_syslog app_instance playlist_cue tools_expand tools_itemops classes_json classes_texts classes_threads
)
add_dependencies(logging_sysout classes_enums_generated)
