# The scripting module: the background script list, RunScript, the RUNSCRIPT command and the
# run-script action.
sendalon_object_library(scripting_module SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/scripting_module.cpp)
