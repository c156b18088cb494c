# The pages of the audio engine and the sound-card families: "Audio Settings\General", "\ALSA",
# "\PulseAudio" and "\JACK" with the channel-group dialog.
sendalon_object_library(gui_audiopages SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audio_driver_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jack_page.cpp
  DEPENDS gui_config gui_paint audiomodel_module Qt6::Widgets
)
