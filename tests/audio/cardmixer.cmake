# The sound card's mixer through ALSA's PulseAudio control plugin on a null sink of the test
# server (scripts/services/pulseaudio.sh), cross-checked with pactl.
sendalon_test(test_sound_card_mixer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sound_card_mixer.cpp
  LINK audiomodel_cardmixer sendalon_classes
  LABELS integration
  TIMEOUT 120
)
