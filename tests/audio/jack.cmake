# The ASIO family on JACK: channel groups to logical devices (drivers described to the manager)
# and, against the dummy-driver server of scripts/services/jack.sh, tones through the groups'
# ports both ways.
sendalon_test(test_audio_jack_config
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_jack_config.cpp
  LINK audiomodel_jack audiomodel_physical audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
)
sendalon_test(test_audio_jack_tone
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_jack_tone.cpp
  LINK audiomodel_jack audiomodel_physical audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  LABELS integration
  CONCURRENCY
  TIMEOUT 180
)
