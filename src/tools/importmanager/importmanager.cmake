# The playlist import of one block or hour: the file name from the import settings' template,
# the importers kept per file name, and the external importers kept per class ID.
sendalon_object_library(tools_importmanager SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/playlist_import_manager.cpp
  DEPENDS tools_expand classes_texts classes_enums classes_model)
if(TARGET classes_enums_generated)
  add_dependencies(tools_importmanager classes_enums_generated)
endif()
