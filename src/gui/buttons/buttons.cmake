# The own flat buttons, their skins and the toolbars built of them from an enumeration.
sendalon_object_library(gui_buttons SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/zt_button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zt_button_skin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_toolbar.cpp
  DEPENDS Qt6::Widgets
)
