# The file recorder on an instance of the program's start-up with a tone on a record device.
sendalon_test(test_file_recorder SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_file_recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../streaming/streaming_test_bed.cpp
  LINK sendalon_program tools_recorder tools_actions tools_itemops tools_expand sendalon_streaming sendalon_audiomodel sendalon_fileitems playlist_factory
    sendalon_playlist sendalon_app sendalon_classes
  CONCURRENCY
  # ffprobe reads a recording back: a process started after the engine's threads.
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp"
  TIMEOUT 300)
