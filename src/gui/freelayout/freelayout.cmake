# The free-layout main form (every object of the studio placed by "layout.ini", detached
# windows, presets, the LAYOUT commands) and the layout designer beside it.
sendalon_object_library(gui_freelayout SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/layout_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_designer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_main_form.cpp
  DEPENDS sendalon_playout Qt6::Widgets
)
