# Mixers and their counts, the logical playback device, the no-audio output and input.
sendalon_test(test_audio_output_mixer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_output_mixer.cpp
  LINK audiomodel_output audiomodel_core sendalon_audiomodel
  CONCURRENCY
)
sendalon_test(test_audio_output_noaudio
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_output_noaudio.cpp
  LINK audiomodel_output audiomodel_core sendalon_audiomodel
  CONCURRENCY
)
sendalon_test(test_audio_output_device
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_output_device.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_engine_alloc_guard.cpp
  LINK audiomodel_output audiomodel_dsp audiomodel_wav audiomodel_core sendalon_audiomodel
  CONCURRENCY
)
