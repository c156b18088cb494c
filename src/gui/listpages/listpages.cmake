# The control panel's pages over the running instance's lists: databases (with the connection
# test), remotes, user-defined action commands and the ten standard action lists.
sendalon_object_library(gui_listpages SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/list_pages.cpp
  DEPENDS gui_config gui_dbforms gui_remoteforms gui_actionforms gui_dialogs gui_files gui_skins tools_actions Qt6::Widgets
)
