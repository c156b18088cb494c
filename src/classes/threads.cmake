sendalon_object_library(classes_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/anchor_threads.cpp
)
