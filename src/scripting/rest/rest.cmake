# REST requests answered by background scripts: the REST plug-in that offers each request to the
# scripts' handlers and the notification plug-in that makes their names watched names.
sendalon_object_library(scripting_rest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/script_rest_plugin.cpp)
