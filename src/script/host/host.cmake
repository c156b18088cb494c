# The script host, the plug-in interfaces and the core plug-in shell.
sendalon_object_library(script_host SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/script_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/object_binding.cpp)
