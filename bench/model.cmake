sendalon_bench(bench_update_object SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bench_update_object.cpp
  LINK classes_model classes_enums classes_threads classes_system classes_xml classes_json QT_MAIN)
