# Source controls on the program's start-up instance, its engine rendering offline: markers at
# their frames, ends, fades, PFL counts and the clock adjustment.
sendalon_test(test_playout_sources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_sources.cpp
  LINK sendalon_program_headless playout_sources audiomodel_filesource audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  CONCURRENCY
)

# Joins of a FLAC and an MP3 on the program's engine in real time: exact lengths, and a
# prebuffered item taken over and started without a block of silence.
sendalon_test(test_playout_joins
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_joins.cpp
  LINK sendalon_program playout_sources audiomodel_filesource audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
    audio_decode
  TIMEOUT 180
)
