# The own flat buttons and their skins.
sendalon_object_library(gui_buttons SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/zt_button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zt_button_skin.cpp
  DEPENDS Qt6::Widgets
)
