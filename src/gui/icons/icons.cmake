# The SVG icon collection with its site overrides.
sendalon_object_library(gui_icons SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/svg_cache.cpp
  DEPENDS Qt6::Svg Qt6::Gui
)
