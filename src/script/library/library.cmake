# The system unit: types, exception classes, standard routines.
sendalon_object_library(script_library SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/system_unit.cpp)
