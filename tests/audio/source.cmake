# The source base and the channel source, rendered offline on a real instance.
sendalon_test(test_audio_source
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_source.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_engine_alloc_guard.cpp
  LINK audiomodel_source audiomodel_output audiomodel_dsp audiomodel_core sendalon_audiomodel
  CONCURRENCY
)
