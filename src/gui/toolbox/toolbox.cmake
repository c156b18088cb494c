# The shared window services: placement, tree columns and colours, prompts, drawing helpers,
# layouts built from XML.
sendalon_object_library(gui_toolbox SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gui_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_colors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui_forms.cpp
  DEPENDS Qt6::Widgets
)
