# The network now-playing outputs: the template's text to a TCP peer (one connection per event)
# or as one UDP datagram, sent from the output's own ordered worker with connect and send
# time-outs.
sendalon_object_library(remote_netlog
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/network_log_interfaces.cpp
  DEPENDS remote_tcp sendalon_app sendalon_classes logging_nowplaying
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_netlog classes_enums_generated)
endif()
