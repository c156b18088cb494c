# The multiplexer, the multi-item source and the containers, rendered offline from WAV files
# made at test time.
sendalon_test(test_audio_mux
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_mux.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_engine_alloc_guard.cpp
  LINK audiomodel_mux audiomodel_silence audiomodel_filesource audiomodel_source audiomodel_output audiomodel_dsp audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  CONCURRENCY
)
