# The engine core, rendered offline: deterministic and device-free.
sendalon_test(test_engine_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_mixer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_mixer_handover.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_toolbox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_engine_alloc_guard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_engine_tempo.cpp
  LINK audio_engine
  TIMEOUT 120
)

# Pulls, removals and read-ahead across threads; also runs under ThreadSanitizer.
sendalon_test(test_engine_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_engine_threads.cpp
  LINK audio_engine
  CONCURRENCY
  TIMEOUT 120
)

# The engine over the real decoders, with files made at test time.
sendalon_test(test_engine_decoded
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_engine_decode.cpp
  LINK audio_engine audio_decode audio_test_fixtures
  TIMEOUT 120
)

# The real-time read-ahead where decoders are slow to answer: decoders that wait beside a
# channel that plays, and jumps to prepared targets on a decoder whose seeks are slow.
sendalon_test(test_engine_readahead
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_engine_readahead.cpp
  LINK audio_engine
  CONCURRENCY
  TIMEOUT 180
)
