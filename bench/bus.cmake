sendalon_bench(bench_message_bus SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bench_message_bus.cpp
  LINK classes_threads classes_system QT_MAIN)
