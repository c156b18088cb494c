# Script databases: a database of the instance's list ("Script") whose content comes from the
# routines of a script file.
sendalon_object_library(scripting_database SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/script_database.cpp)
