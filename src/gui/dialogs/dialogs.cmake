sendalon_object_library(gui_dialogs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/select_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/select_single_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress_form.cpp
  DEPENDS Qt6::Widgets
)
