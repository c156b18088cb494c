# The editing side of the playlist grid: drag and drop, clipboard, deletion, the playlist's text
# commands and the context menu, over the playback control; its reads of the control and the item
# dialogs' edits, through the window's edit queue.
sendalon_object_library(gui_gridedit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/grid_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grid_editor_reads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_edit_queue.cpp
  DEPENDS gui_massedit gui_textree gui_itemprops gui_files gui_grid gui_prompts gui_dialogs Qt6::Widgets
)
