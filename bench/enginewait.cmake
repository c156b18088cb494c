# How the audio engine's background threads wait: the futex semaphore against the standard
# library's semaphore (wake-up latency, yields), and a real-time engine playing one or two
# channels (CPU and sched_yield calls of its threads).
sendalon_bench(bench_engine_wait
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_engine_wait.cpp
  LINK audio_engine
)
