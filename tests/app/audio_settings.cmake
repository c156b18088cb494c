# The audio module's "General" settings on the instance the program makes, against PulseAudio
# null sinks of the test services.
sendalon_test(test_audio_general_settings SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_audio_general_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/audio/test_stream_server.cpp
  LINK sendalon_program
  LABELS integration
  SERIAL
  TIMEOUT 300)
