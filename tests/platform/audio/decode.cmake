# Audio fixtures made at test time; any audio test may link it.
sendalon_object_library(audio_test_fixtures SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fixtures.cpp
)

sendalon_test(test_decode
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_decode_formats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_decode_seek.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_decode_errors.cpp
  LINK audio_decode audio_test_fixtures
  TIMEOUT 120
)

# Against FFmpeg's own decode by the ffmpeg tool: a binary of its own, so that it runs beside
# the other decoding tests.
sendalon_test(test_decode_reference
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_decode_reference.cpp
  LINK audio_decode audio_test_fixtures
  TIMEOUT 240
)

# Internet streams from a server of the test's own on loopback; a read is aborted from another
# thread, so this one runs under ThreadSanitizer too.
sendalon_test(test_stream
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_stream_parsing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_stream_http.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_stream_server.cpp
  LINK audio_decode audio_test_fixtures
  CONCURRENCY
  TIMEOUT 120
)

# Against the Icecast server that scripts/services/icecast.sh starts.
sendalon_test(test_stream_icecast
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_stream_icecast.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_stream_server.cpp
  LINK audio_decode audio_test_fixtures
  LABELS integration
  TIMEOUT 120
)
