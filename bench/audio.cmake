# The audio engine: offline mixing against the reference command-line mixer, and the cost of
# one device period. Needs the decoders for the MP3 files.
sendalon_bench(bench_audio_mix
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_audio_mix.cpp
  LINK audio_engine audio_decode
)
