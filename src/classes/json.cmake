sendalon_object_library(classes_json SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/anchor_json.cpp
)
