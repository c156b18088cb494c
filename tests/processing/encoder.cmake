# The file encoder through the real command-line encoders on the program's start-up instance;
# files read back with ffprobe.
sendalon_test(test_processing_encoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_processing_encoder.cpp
  LINK sendalon_program processing_encoder analysis_peaks audiomodel_mux audiomodel_silence audiomodel_filesource audiomodel_wav audiomodel_source audiomodel_output audiomodel_dsp audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
