sendalon_test(test_json
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_document_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_json_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_json_reader.cpp
  LINK classes_json
)
if(TARGET test_json)
  target_compile_definitions(test_json PRIVATE SENDALON_JSON_DATA_DIR="${PROJECT_SOURCE_DIR}/data/json")
endif()

# Node memory moving between threads; also run under ThreadSanitizer.
sendalon_test(test_json_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_document_tree_threads.cpp
  LINK classes_json
  CONCURRENCY
)
