# The remote base: command texts handed to the remote controller, the global states and the
# playout feedback hooks of console remotes.
sendalon_object_library(remote_base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/base_remote.cpp
  DEPENDS playout_vt playout_engine playout_cartwall playout_control playout_players sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_base classes_enums_generated)
endif()

# The base of the actions that address one remote of a console family by its position.
sendalon_object_library(remote_action
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/remote_action.cpp
  DEPENDS tools_actions sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_action classes_enums_generated)
endif()
