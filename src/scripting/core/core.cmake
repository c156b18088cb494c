# The core script function library and the class provider that registers it.
sendalon_object_library(scripting_core SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/core_library.cpp)
