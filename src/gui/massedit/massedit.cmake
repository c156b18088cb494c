# The mass edit dialog: one operation over several playlist items at once, with progress and a
# question per failing item.
sendalon_object_library(gui_massedit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mass_edit.cpp
  DEPENDS gui_textree gui_dialogs gui_skins sendalon_fileitems sendalon_analysis Qt6::Widgets
)
