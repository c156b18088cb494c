# Playlist mixdown on an instance of the program's start-up, read back with ffmpeg, cuetools
# and shntool.
sendalon_test(test_mixdown SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_mixdown.cpp
  LINK sendalon_program tools_mixdown sendalon_processing sendalon_playlistio sendalon_audiomodel sendalon_fileitems playlist_factory
    sendalon_playlist sendalon_app sendalon_classes
  CONCURRENCY
  # The encoders are processes started after the engine's threads: fork and exec.
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp"
  TIMEOUT 300)
