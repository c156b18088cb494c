find_package(LibXml2 REQUIRED)
sendalon_bench(bench_lists SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_lists.cpp
  LINK classes_lists classes_persist classes_model classes_texts classes_enums classes_threads classes_system
  classes_xml classes_json LibXml2::LibXml2)
