# The parameter model and the effect plug-ins, rendered offline against references computed in
# the test on the program's start-up instance; downmixes as a table.
sendalon_test(test_processing_effects
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_processing_effects.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_engine_alloc_guard.cpp
  LINK sendalon_program processing_downmix processing_effects processing_params audiomodel_dsp audiomodel_wav audiomodel_source audiomodel_core
)
