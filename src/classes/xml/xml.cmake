# The XML document wrapper (on libxml2) and the thread-safe string list, whose text-file
# encodings are the enumeration catalogue's.
find_package(LibXml2 REQUIRED)

sendalon_object_library(classes_xml SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sxml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sxml_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sxml_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_text.cpp
  DEPENDS LibXml2::LibXml2
)

add_dependencies(classes_xml classes_enums_generated)
