# The sound server's endpoints as the "WASAPI" family: settings without a server, then tones on
# PulseAudio null sinks (scripts/services/pulseaudio.sh), hot-plug and default changes.
sendalon_test(test_audio_pulse_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_pulse_settings.cpp
  LINK audiomodel_pulse audiomodel_physical audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
)

sendalon_test(test_audio_pulse_devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_pulse_devices.cpp
  LINK audiomodel_pulse audiomodel_physical audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  LABELS integration
  CONCURRENCY
  SERIAL
  TIMEOUT 300
)
