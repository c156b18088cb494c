# The playout studio's main window: the run mode's start-up (one running studio per root folder,
# found through a local socket), the automatic-layout main form over the playlist windows, its
# status bar and the playlist file commands.
sendalon_object_library(gui_mainform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audio_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  DEPENDS sendalon_playout gui_config gui_logviewers Qt6::Widgets Qt6::Network
)
