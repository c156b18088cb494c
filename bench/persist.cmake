# Serialisable items saved and loaded as XML and JSON against parsing the same texts alone.
find_package(LibXml2 REQUIRED)
sendalon_bench(bench_serializable SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_serializable.cpp
  LINK classes_persist classes_model classes_texts classes_enums classes_threads classes_system classes_xml
  classes_json LibXml2::LibXml2)
