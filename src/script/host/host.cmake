# The script host, the plug-in interfaces and the core plug-in shell, and the engine's own
# units every host attaches first (Classes, DateUtils).
sendalon_object_library(script_host SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/script_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classes_unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dateutils_unit.cpp)
