# The SVG icon collection with its site overrides, and picture icons of items.
sendalon_object_library(gui_icons SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/svg_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon_images.cpp
  DEPENDS Qt6::Svg Qt6::Gui
)
