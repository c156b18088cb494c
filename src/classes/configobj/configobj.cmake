# Configuration objects (a serialisable object exchanged as one configuration section, with
# its on/off life) and the lists of them that re-create their items by type.
sendalon_object_library(classes_configobj SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_object_list.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(classes_configobj classes_enums_generated)
endif()
