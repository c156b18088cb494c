# What making a tempo channel costs: the whole making, and the stretcher's steps in it.
sendalon_bench(bench_engine_tempo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_engine_tempo.cpp
  LINK audio_engine
)
