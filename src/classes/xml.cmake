sendalon_object_library(classes_xml SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/anchor_xml.cpp
)
