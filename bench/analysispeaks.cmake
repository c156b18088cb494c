# The analysis area: peak analysis of a 60-minute file against ffmpeg decoding the same file.
sendalon_bench(bench_analysis_peaks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_analysis_peaks.cpp
  LINK analysis_peaks audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  QT_MAIN
)
