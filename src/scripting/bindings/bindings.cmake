# The program's binding units (ExportInterfaces ... SendalonInterfaces) every script host
# attaches after the engine's own units.
sendalon_object_library(scripting_bindings SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/program_units.cpp)
