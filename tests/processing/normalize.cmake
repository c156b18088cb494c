# Normalisation of generated files through the file chain on the program's start-up instance,
# measured with libebur128.
sendalon_test(test_processing_normalize
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_processing_normalize.cpp
  LINK sendalon_program processing_normalize processing_effects processing_params analysis_peaks audiomodel_mux audiomodel_silence audiomodel_filesource audiomodel_wav audiomodel_source audiomodel_output audiomodel_dsp audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
