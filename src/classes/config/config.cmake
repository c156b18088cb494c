# Configuration values and their lists, enumeration sets in configuration, the predefined
# colours, the local settings file and typed parameter values.
sendalon_object_library(classes_config SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/predefined_colors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_sets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parameter_value.cpp
)
add_dependencies(classes_config classes_enums_generated)
