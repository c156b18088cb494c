# DSP plug-ins and their chains on engine channels, rendered offline; whole files processed in
# passes. Test plug-ins are registered with the instance's factory by the test.
sendalon_test(test_audio_dsp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_dsp.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_engine_alloc_guard.cpp
  LINK audiomodel_dsp audiomodel_wav audiomodel_source audiomodel_core
  CONCURRENCY
)
