# The now-playing outputs: XML file, SQL database, HTTP requests, streaming-server titles and the
# web services, each sending from an ordered worker of its own.
sendalon_object_library(logging_nowplaying SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sending_log_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_log_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database_log_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_log_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streaming_log_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_service_log_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nowplaying_classes.cpp
  DEPENDS playlist_outputs tools_expand app_http sql_core sql_drivers classes_xml
)
add_dependencies(logging_nowplaying classes_enums_generated)
