# The item properties dialog: the page base with its registry of page classes, the dialog that
# edits a clone of one item and copies it back on OK (also opened as the Extra PFL), the cue
# marker list of the cue editors and the cue data list with its import page, the cue editor base
# with its toolbar and PFL commands, and the dialog's "Cue Editor" page over it.
sendalon_object_library(gui_itemprops SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/edit_item_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_props_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/edit_playlist_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cue_marker_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cue_data_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cue_data_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cue_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cue_editor_page.cpp
  DEPENDS Qt6::Widgets
)
