# The audio model: what one playing source costs through a logical device and its DSP chain.
sendalon_bench(bench_audiomodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_audiomodel.cpp
  LINK audiomodel_filesource audiomodel_source audiomodel_output audiomodel_dsp audiomodel_wav audiomodel_core
    sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  QT_MAIN
)
