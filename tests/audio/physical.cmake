# The engine-backed physical output and input over the engine's silent devices.
sendalon_test(test_audio_physical_output
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_physical_output.cpp
  LINK audiomodel_physical audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  CONCURRENCY
)
