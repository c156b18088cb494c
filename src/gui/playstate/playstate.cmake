# The grid's view of a real playback control (the players, their sources and levels).
sendalon_object_library(gui_playstate SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/control_grid_state.cpp
  DEPENDS sendalon_playout Qt6::Widgets
)
