# Lists: the longest common subsequence, base, observable and serialisable lists.
sendalon_test(test_lcs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_lcs.cpp
  LINK sendalon_classes)

set(SENDALON_LISTS_TEST_LINK classes_lists classes_persist classes_model classes_texts classes_enums classes_threads
  classes_system classes_xml classes_json)

sendalon_test(test_base_list SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_base_list.cpp
  LINK ${SENDALON_LISTS_TEST_LINK})

sendalon_test(test_observable_list SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_observable_list.cpp
  LINK ${SENDALON_LISTS_TEST_LINK}
  CONCURRENCY)

sendalon_test(test_serializable_list SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_serializable_list.cpp
  LINK ${SENDALON_LISTS_TEST_LINK}
  CONCURRENCY)
if(TARGET test_serializable_list)
  target_compile_definitions(test_serializable_list PRIVATE SENDALON_LISTS_DATA="${PROJECT_SOURCE_DIR}/data/lists")
endif()
