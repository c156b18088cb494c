# The streaming-server connections (Icecast, Shoutcast) with their source protocols, and the
# built-in streaming server.
sendalon_object_library(streaming_cast
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/net_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/source_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flip_bit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/internal_server.cpp
  DEPENDS streaming_connection audiomodel_output audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
add_dependencies(streaming_cast classes_enums_generated)
