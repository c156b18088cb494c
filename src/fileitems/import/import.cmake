# Items from file names and addresses (the import tasks), the factory's audio and analysis
# members, the registration of the file item and the analysers, the instance's repository items.
sendalon_object_library(fileitems_import SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory_audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repository_item.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(fileitems_import classes_enums_generated)
endif()
