# The shared window services: placement, tree columns, prompts, drawing helpers.
sendalon_object_library(gui_toolbox SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gui_tools.cpp
  DEPENDS Qt6::Widgets
)
