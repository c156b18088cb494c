# Helper windows: the base of the free-standing windows modules offer in the "Windows" menu, the
# skin editor and the layout-and-skin module that offers it.
sendalon_object_library(gui_helperwin SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base_helper_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skin_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_skin_module.cpp
  DEPENDS gui_forms gui_dialogs gui_skins Qt6::Widgets
)
