# The browser panels and their host: the panel base classes and their factory adapter, the
# folder list and folder tree, and the browser host with presets and favourite folders.
sendalon_object_library(gui_browsers SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/browser_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_duration_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playlist_browsers.cpp
  DEPENDS Qt6::Widgets
)
