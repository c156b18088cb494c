# Background scripts: the configured scripts that stay loaded and take the engine's events,
# their reload when the file changes, and their list.
sendalon_object_library(scripting_background SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/notification_script.cpp)
