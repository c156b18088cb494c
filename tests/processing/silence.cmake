# The silence detector on an offline stream: alarm time to the sample, actions and recovery.
sendalon_test(test_processing_silence
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_processing_silence.cpp
  LINK processing_silence audiomodel_dsp audiomodel_wav audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  CONCURRENCY
)
