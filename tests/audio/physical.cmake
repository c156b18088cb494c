# The engine-backed physical output and input over the engine's silent devices.
sendalon_test(test_audio_physical_output
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_physical_output.cpp
  LINK audiomodel_physical audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  CONCURRENCY
)

# The native devices: numbers, settings and logical devices from device lists, and a tone played
# through a logical device into ALSA's file plugin (a configuration of the test's own adds it);
# the cards' own threads play and record.
sendalon_test(test_audio_physical_native
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_physical_native.cpp
  LINK audiomodel_physical audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  CONCURRENCY
)
