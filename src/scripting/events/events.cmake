# The engine's messages as a script's event procedures, the script's timers, and the runner
# that gives such a script its own message thread.
sendalon_object_library(scripting_events SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/core_notification.cpp)
