# The silence detector on an offline stream with the program's action lists: alarm time to the
# sample, the lists it runs and stores, recovery; on the program's start-up instance, with and
# without its module.
sendalon_test(test_processing_silence
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_processing_silence.cpp
  LINK sendalon_program_headless processing_silence tools_actions tools_itemops tools_expand sendalon_fileitems playlist_factory
       audiomodel_dsp audiomodel_wav audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  CONCURRENCY)
