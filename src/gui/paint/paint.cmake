# What the GUI paints with fixed pixels: the progress bar and the peak meter.
sendalon_object_library(gui_paint SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/progress_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peakmeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress_panel.cpp
  DEPENDS Qt6::Widgets
)
