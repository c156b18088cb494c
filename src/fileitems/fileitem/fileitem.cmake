# The file item: a file or address with backup and cache files, maximum age, measured levels and
# normalisation, its audio built through the file manager.
sendalon_object_library(fileitems_fileitem SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_playlist_item.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(fileitems_fileitem classes_enums_generated)
endif()
