# Player panels: the on-screen face of one player (state, title, time, waveform, progress bar,
# level meter, volume slider, buttons) and the panel of a playlist's player.
sendalon_object_library(gui_players SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/player_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_panel_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playlist_drag.cpp
  DEPENDS gui_textree gui_itemprops sendalon_playout Qt6::Widgets
)
