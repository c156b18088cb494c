# The REST plug-in contract and the plug-in base with its route table.
sendalon_object_library(webserver_rest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rest_plugin.cpp
  DEPENDS webserver_http classes_xml
)
