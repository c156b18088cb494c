# Item search queries (and the factory's member that makes them), standard attributes, the
# base of the file storage classes (importers, exporters, reports), and the settings of a
# playlist import from an outside scheduling system.
sendalon_object_library(playlist_search SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/item_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standard_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playlist_import_settings.cpp
  DEPENDS classes_configobj classes_config classes_lists classes_persist classes_model classes_enums classes_texts classes_xml)
if(TARGET classes_enums_generated)
  add_dependencies(playlist_search classes_enums_generated)
endif()
