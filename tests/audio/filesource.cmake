# The cueable and file sources, rendered offline from files made at test time.
sendalon_test(test_audio_filesource
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_filesource.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_engine_alloc_guard.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_stream_server.cpp
  LINK audiomodel_filesource audiomodel_source audiomodel_output audiomodel_dsp audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  CONCURRENCY
)

# File sources on air in real time through a PulseAudio null sink (scripts/services/pulseaudio.sh)
# on a busy machine, beside channels whose decoders wait: looped, previewed and tempo-changed
# files must play without a dropout.
sendalon_test(test_audio_onair_sources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_onair_sources.cpp
  LINK audiomodel_filesource audiomodel_source audiomodel_output audiomodel_dsp audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes audio_test_fixtures
  LABELS integration
  SERIAL
  TIMEOUT 300
)

# The program's own playout on air in real time through a PulseAudio null sink, on a busy
# machine: an item whose file turns to garbage while it plays ends, and the next follows with
# no hole.
sendalon_test(test_audio_onair_playout
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_onair_playout.cpp
  LINK sendalon_program audio_test_fixtures
  LABELS integration
  SERIAL
  TIMEOUT 300
)
