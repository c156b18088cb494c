# The XML log's file after the program is killed during its writing: the test binary starts
# itself as the writer (posix_spawn) and kills it with SIGKILL at random moments.
sendalon_test(test_nowplaying_kill SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_nowplaying_kill.cpp
  LINK sendalon_program sendalon_logging
  LABELS integration
  TIMEOUT 300)
