# The playlist grid's feed from the playlist model.
sendalon_object_library(gui_feed SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/grid_feed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon_byte_cache.cpp
  DEPENDS sendalon_playout Qt6::Widgets
)
