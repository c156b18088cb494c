# The logic engine: declarations, queued values, change messages, owner requests.
sendalon_test(test_logic_engine SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_logic_engine.cpp
  LINK classes_logic classes_config classes_texts ${SENDALON_MODEL_TEST_LINK}
  CONCURRENCY)
