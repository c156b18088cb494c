# The playlist window: the control bar, the panels of the players and the playlist grid of one
# playback control.
sendalon_object_library(gui_playlistwin SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/playback_form.cpp
  DEPENDS sendalon_playout Qt6::Widgets
)
