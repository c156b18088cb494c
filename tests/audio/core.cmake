# The model's engine lookup and the device base.
sendalon_test(test_audio_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_core.cpp
  LINK audiomodel_core sendalon_audiomodel
)
