# The TCP client library (connect thread with reconnects, read and write threads), the server
# socket loops, the network client remote bases, the TCP server, TCP client and UDP server
# text remotes, the JSON server and client remotes, and the "TCPRemote" module that provides them.
sendalon_object_library(remote_tcp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/socket_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simple_tcp_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_sockets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/network_client_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_remotes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_remotes.cpp
  DEPENDS remote_base sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_tcp classes_enums_generated)
endif()

# The module on its own: it also registers the remotes' script plug-ins, which stand on the
# remotes (remote_scripting uses remote_tcp), so the remotes themselves link without scripting.
sendalon_object_library(remote_tcp_module
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tcp_remote_module.cpp
  DEPENDS remote_tcp remote_scripting sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_tcp_module classes_enums_generated)
endif()
list(APPEND SENDALON_AREA_GROUP_TARGETS remote_tcp_module)
