# The "Audio Settings\Sound Processing" page: each playback and recording device's live chain of
# sound-processing plug-ins, with the chain's meters.
sendalon_object_library(gui_dsppages SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dsp_pages.cpp
  DEPENDS gui_config gui_paint gui_skins audiomodel_core audiomodel_input sendalon_audio Qt6::Widgets
)
