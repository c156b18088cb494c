# Item search queries (and the factory's member that makes them), standard attributes, and the
# base of the file storage classes (importers, exporters, reports).
sendalon_object_library(playlist_search SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/item_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standard_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_storage.cpp
  DEPENDS classes_lists classes_persist classes_model classes_enums classes_texts classes_xml)
if(TARGET classes_enums_generated)
  add_dependencies(playlist_search classes_enums_generated)
endif()
