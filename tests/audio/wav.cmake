# Virtual WAV file data, silence and file data streams (read back by ffprobe and our decoder).
sendalon_test(test_audio_wav
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_wav.cpp
  LINK audiomodel_wav audiomodel_core
  CONCURRENCY
)
