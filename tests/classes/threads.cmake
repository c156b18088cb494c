sendalon_test(test_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_threads.cpp
  LINK classes_threads classes_system
  CONCURRENCY)

sendalon_test(test_message_bus SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_message_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_message_bus_queues.cpp
  LINK classes_threads classes_system
  CONCURRENCY)
