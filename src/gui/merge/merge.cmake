# The merge dialog of two edits of a playlist over the three-way merger.
sendalon_object_library(gui_merge SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/merge_playlists.cpp
  DEPENDS gui_icons gui_skins Qt6::Widgets
)
