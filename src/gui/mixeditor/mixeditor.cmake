# The mix editor: the multi-track waveform editor (lanes of consecutive items placed at their mix
# points, edited with the mouse) and the window around it (preview on its own playback routing,
# cue buttons, undo and redo of whole-playlist snapshots, the MIXEDITOR commands).
sendalon_object_library(gui_mixeditor SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/multi_waveform_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multi_waveform_editor_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mix_editor.cpp
  DEPENDS Qt6::Widgets Qt6::Svg
)
