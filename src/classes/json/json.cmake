# The document tree and its JSON text form.
sendalon_object_library(classes_json SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/document_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/document_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_writer.cpp
)
