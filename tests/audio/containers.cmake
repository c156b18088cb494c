# The containers group: layouts, durations and fills of region, news, multi-track and
# automatic file containers, their stored forms, and playing a region container offline.
sendalon_test(test_audio_containers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_containers.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_engine_alloc_guard.cpp
  LINK audiomodel_containers audiomodel_mux audiomodel_silence audiomodel_filesource audiomodel_source audiomodel_output audiomodel_dsp audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  CONCURRENCY
)
