# The configuration framework: the configuration page base, the object configuration dialog base,
# the running program's control panel, and the list trees that follow an object list.
sendalon_object_library(gui_config SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/page_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/action_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_page_ini.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/colour_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/header_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_program.cpp
  DEPENDS gui_textree gui_forms gui_dialogs gui_skins gui_toolbox gui_icons Qt6::Widgets
)
