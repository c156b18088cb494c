# Peaks, automatic cue points and loudness on files generated at test time (sox, ffmpeg), on the
# program's start-up instance.
sendalon_test(test_analysis_peaks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_analysis_peaks.cpp
  LINK sendalon_program_headless analysis_peaks audiomodel_mux audiomodel_silence audiomodel_filesource audiomodel_source audiomodel_output audiomodel_dsp audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  CONCURRENCY
)
