# The logic engine: declared parameters, their queued values and the requests to their owners.
sendalon_object_library(classes_logic SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/logic_engine.cpp
)
