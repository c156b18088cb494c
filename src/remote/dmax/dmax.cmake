# The D-MAX console family: its serial message framing and decoding, the console remote on a
# serial port of the instance's serial port manager, and the module that registers the remote
# with its script plug-in.
sendalon_object_library(remote_dmax
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dmax_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dmax_remote.cpp
  DEPENDS remote_serial remote_base remote_scripting sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_dmax classes_enums_generated)
endif()
