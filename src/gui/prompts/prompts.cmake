# The prompts and drop handling the windows share that need the instance: error-check summary,
# on-air confirmation, the sign-in loop, dropped files and modifier keys, item icon images, the
# instance's icon text on its windows' icons.
sendalon_object_library(gui_prompts SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/prompts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_icon.cpp
  DEPENDS gui_dialogs gui_skins sendalon_app sendalon_playlist Qt6::Widgets
)
