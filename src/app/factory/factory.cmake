# The factory (class registry and object maker) and the module registry.
sendalon_object_library(app_factory SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_registry.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(app_factory classes_enums_generated)
endif()
