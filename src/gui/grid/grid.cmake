sendalon_object_library(gui_grid SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid_skin.cpp ${CMAKE_CURRENT_LIST_DIR}/playback_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playback_grid_paint.cpp ${CMAKE_CURRENT_LIST_DIR}/playback_grid_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/album_art_work.cpp ${CMAKE_CURRENT_LIST_DIR}/grid_config.cpp DEPENDS Qt6::Widgets)
