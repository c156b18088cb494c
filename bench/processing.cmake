# Sound processing: CPU per channel of the compressor and a two-plug-in chain, beside sox.
sendalon_bench(bench_processing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_processing.cpp
  LINK processing_effects processing_params audiomodel_dsp audiomodel_wav audiomodel_source audiomodel_core
    sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  QT_MAIN
)
