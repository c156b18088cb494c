# The list-style playlist view (the text playlist tree) and the list drag protocol through which
# list controls hand their items to drop targets. The shared list synchronisation of the list trees
# (config/list_tree_sync) is built here: the configuration trees stand on this group, not the other way.
sendalon_object_library(gui_textree SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/list_drag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_playlist_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_playlist_tree_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../config/list_tree_sync.cpp
  DEPENDS gui_itemprops gui_files gui_prompts gui_dialogs gui_toolbox gui_skins Qt6::Widgets
)
