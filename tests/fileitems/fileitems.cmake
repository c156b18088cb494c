# File items, the import of file names and generated audio files, the items without audio, on
# the program's start-up instance.
sendalon_test(test_fileitems
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_fileitems.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_stream_server.cpp
  LINK sendalon_program sendalon_fileitems sendalon_analysis sendalon_audiomodel sendalon_playlist sendalon_app sendalon_audio
    sendalon_classes
)
