# The instance: its settings, the services it creates, and its life cycle.
sendalon_object_library(app_instance SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/instance_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_lifecycle.cpp
)
add_dependencies(app_instance classes_enums_generated)
