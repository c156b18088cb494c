# The instance: its settings, the services it creates, its life cycle, its runtime state and
# its own commands with the command vocabulary.
sendalon_object_library(app_instance SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_vocabulary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database_list.cpp
)
add_dependencies(app_instance classes_enums_generated)
