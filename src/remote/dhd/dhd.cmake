# The DHD console family: its configuration records, its message protocol (framing, checks and
# parsing over TCP packets and the two serial framings), the console remote, the RM2200D remote,
# the Control API remote (JSON over a WebSocket), its actions and the modules that register them.
# The REST label output is a now-playing output sending from its own worker, and prepares the
# album art with QImage (Qt Gui, no window).
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
sendalon_object_library(remote_dhd
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dhd_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dhd_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dhd_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dhd_actions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dhd_rest_log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rm2200d_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dhd_control_api_remote.cpp
  DEPENDS remote_console remote_base remote_action remote_tcp remote_websocket playout_engine playout_cartwall playout_control sendalon_app
    sendalon_classes logging_nowplaying remote_scripting Qt6::Gui
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_dhd classes_enums_generated)
endif()
