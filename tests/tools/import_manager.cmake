# The playlist import manager on the program's start-up instance: day, hour and block files
# through file-name templates, importers kept per file name, external importers per class ID.
sendalon_test(test_import_manager SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_import_manager.cpp
  LINK sendalon_program)
