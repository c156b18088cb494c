# The import of an earlier installation's configuration over fixture data folders.
sendalon_test(test_config_migration SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_config_migration.cpp
  LINK tools_migration sendalon_app sendalon_classes)
