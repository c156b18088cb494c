# Values, types, the declaration registry, the one-pass compiler and the VM.
sendalon_object_library(script_engine SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compiler_statements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compiler_expressions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vm.cpp)
