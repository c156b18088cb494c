# Screen objects: the tool-window base (settings, placement, remote commands by RemoteID), the
# one-line text window, the clocks and countdowns built on it, and their configuration dialogs.
sendalon_object_library(gui_toolwin SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tool_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_tool_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_tool_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_window_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_window_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adjust_time.cpp
  DEPENDS Qt6::Widgets
)
