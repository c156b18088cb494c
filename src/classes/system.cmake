sendalon_object_library(classes_system SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/random.cpp
)
