# Start-up: the command line, root folder, run mode and the unit initialisations.
sendalon_object_library(app_startup SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shutdown_signals.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(app_startup classes_enums_generated)
endif()
# The run's instance and the command reference made from it: they need the instance, which the
# command-line part of start-up does not.
sendalon_object_library(app_startup_run SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/run_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_reference.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(app_startup_run classes_enums_generated)
endif()
list(APPEND SENDALON_AREA_GROUP_TARGETS app_startup_run)
