# Colours and skins: the colour records, the light and dark look, the skin manager and its
# commands, and the look a running studio sets up (site icons, dark mode, skin commands).
sendalon_object_library(gui_skins SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/colour_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skin_palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skin_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skin_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/studio_look.cpp
  DEPENDS gui_icons Qt6::Gui
)
