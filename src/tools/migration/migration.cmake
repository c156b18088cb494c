# The import of an earlier installation's configuration: the version folders, the files an import
# takes, the copy with its question per failed file and the configuration kept aside until it ends.
sendalon_object_library(tools_migration SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config_migration.cpp
  DEPENDS app_ini app_startup classes_files classes_system)
