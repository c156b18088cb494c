find_package(LibXml2 REQUIRED)
sendalon_bench(bench_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_xml.cpp
  LINK classes_xml classes_threads classes_system classes_json LibXml2::LibXml2)
