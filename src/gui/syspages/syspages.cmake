# The pages of the station's own settings: passwords and task permissions, the system log with
# its files, categories and outputs, the outgoing mail server with its test mail, and the regions.
sendalon_object_library(gui_syspages SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/passwords_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regions_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smtp_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_log_page.cpp
  DEPENDS gui_config gui_dialogs gui_logforms tools_itemops Qt6::Widgets
)
