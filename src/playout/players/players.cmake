# Players: the player control with its build thread and command language, and the ordinary
# player of a playlist with its settings, names and logic-engine parameters.
sendalon_object_library(playout_players
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/player_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ordinary_player_control.cpp
  DEPENDS playout_sources playout_fader audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
          audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
          sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_players classes_enums_generated)
endif()
