# Waveforms: the skin of every waveform view, the shared renderer with the timeline strip, and
# the single-item waveform control (zoom, scroll, playback position, peaks arriving from the
# analyser's worker).
sendalon_object_library(gui_waveform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/waveform_skin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waveform_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waveform_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyzer_maker.cpp
  DEPENDS Qt6::Widgets
)
