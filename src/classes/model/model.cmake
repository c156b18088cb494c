# The object model: class attributes and configurations, instance objects, update objects.
sendalon_object_library(classes_model SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/class_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_object.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(classes_model classes_enums_generated)
endif()
