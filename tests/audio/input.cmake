# The device lists and the instance's lists.
sendalon_test(test_audio_input_devicelist
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_input_devicelist.cpp
  LINK audiomodel_input audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
)

# The logical record device and the file recorder over an input the test feeds.
sendalon_test(test_audio_input_recorddevice
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_input_recorddevice.cpp
  LINK audiomodel_input audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  CONCURRENCY
)

# A recording of a tone from a PulseAudio null sink's monitor (scripts/services/pulseaudio.sh).
sendalon_test(test_audio_input_pulse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_input_pulse.cpp
  LINK audiomodel_input audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  LABELS integration
  CONCURRENCY
  TIMEOUT 120
)
