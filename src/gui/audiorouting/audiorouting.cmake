# The audio routing page: the playback and record routings as trees with their marks, the
# device pickers with their test tone and input meter, and the exchange with INI files.
sendalon_object_library(gui_audiorouting SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audio_routing_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_routing_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/select_audio_device.cpp
  DEPENDS gui_config gui_paint gui_dialogs gui_icons gui_files gui_forms gui_mainform audiomodel_routing audiomodel_input
  audiomodel_stream Qt6::Widgets
)
