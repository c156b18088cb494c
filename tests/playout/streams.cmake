# Internet streams in the playback control: a stream whose server dies, and address lines of a
# playlist file; the offline engine with the tests' own station servers on 127.0.0.1.
sendalon_test(test_playout_streams
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_streams.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_stream_server.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_CONTENT_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
