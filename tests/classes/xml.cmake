sendalon_test(test_sxml SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sxml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_sxml_xpath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_sxml_save.cpp
  LINK classes_xml classes_threads classes_system classes_json)
if(TARGET test_sxml)
  target_compile_definitions(test_sxml PRIVATE SENDALON_XML_DATA="${PROJECT_SOURCE_DIR}/data/xml")
endif()

sendalon_test(test_strings SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_strings_forms.cpp
  LINK classes_xml classes_threads classes_system classes_json
  CONCURRENCY)
