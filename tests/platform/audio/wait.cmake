# How the engine's background threads wait: the futex semaphore hammered from many threads (also
# under ThreadSanitizer), and a real-time engine whose threads wait without spinning.
sendalon_test(test_engine_wait
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_engine_wait.cpp
  LINK audio_engine
  CONCURRENCY
  TIMEOUT 180
)
