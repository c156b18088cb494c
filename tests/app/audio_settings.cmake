# The audio module's "General" settings on the instance the program makes, against PulseAudio
# null sinks of the test services. It checks the period and buffer an output opens with, not the
# sound, on sinks named by its process, so it runs beside other tests.
sendalon_test(test_audio_general_settings SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_audio_general_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/audio/test_stream_server.cpp
  LINK sendalon_program
  LABELS integration
  TIMEOUT 300)
