# Silence and slave sources on a manual clock, silence items, and the sine and pink noise
# generators measured on their client streams.
sendalon_test(test_audio_silence
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_silence_sources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_silence_items.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_silence_generators.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_engine_alloc_guard.cpp
  LINK audiomodel_silence audiomodel_filesource audiomodel_source audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  CONCURRENCY
)
