# Metadata import (tags and exact duration) of a generated library against ffprobe per file.
sendalon_bench(bench_analysis_metadata
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_analysis_metadata.cpp
  LINK sendalon_program analysis_metadata analysis_tags audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio
    sendalon_classes
  QT_MAIN
)
