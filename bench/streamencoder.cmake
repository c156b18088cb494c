# The streaming encoder's CPU per stream: the command-line encoder a stream runs, fed raw PCM by
# its process wrapper, at one to eight streams at once. Needs lame; skips without it.
sendalon_bench(bench_stream_encoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_stream_encoder.cpp
  LINK streaming_connection audiomodel_dsp audiomodel_output audiomodel_source audiomodel_wav audiomodel_core
    sendalon_playlist sendalon_app
    sendalon_audio sendalon_classes
)
