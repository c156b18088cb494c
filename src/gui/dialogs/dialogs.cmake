sendalon_object_library(gui_dialogs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  DEPENDS Qt6::Widgets
)
