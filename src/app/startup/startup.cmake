# Start-up: the command line, root folder, run mode and the unit initialisations.
sendalon_object_library(app_startup SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shutdown_signals.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(app_startup classes_enums_generated)
endif()
