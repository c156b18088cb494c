# The playout engine and module: one playback control per playlist, the event list with its
# execute thread, the list of players on air, and the players' routing nodes.
sendalon_object_library(playout_engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/playout_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playout_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playlist_recovery.cpp
  DEPENDS playout_content playlistio_storage playout_cartwall playout_carts playout_control playout_events playout_players playout_sources playout_fader audiomodel_routing
          audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_engine classes_enums_generated)
endif()
