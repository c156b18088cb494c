# The sound card's own mixer for scripts and the mixer actions: ALSA's simple mixer by index
# ("default", then the cards), mute and volume per destination line and connection.
sendalon_object_library(audiomodel_cardmixer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sound_card_mixer.cpp
  DEPENDS sendalon_sound_system_libs sendalon_classes
)
