# The cartwall window: its skin, the cart buttons, the page view with design mode and drops, the
# NEXT sequence editor and the window with page tabs, toolbar, presets and favourites.
sendalon_object_library(gui_cartwall SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cartwall_skin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cartwall_drop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cartwall_look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cart_player_button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cartwall_page_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cartwall_page_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cartwall_form.cpp
  DEPENDS sendalon_playout Qt6::Widgets
)
