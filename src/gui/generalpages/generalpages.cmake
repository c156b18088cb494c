# The pages of the instance's general settings, global options, modules and software update; of
# AutoCue and normalisation; and of file import, file management, the audio editor and the data
# folders.
sendalon_object_library(gui_generalpages SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/analysis_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/general_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updown_edit.cpp
  DEPENDS gui_config gui_dialogs gui_toolbox sendalon_fileitems Qt6::Widgets
)
