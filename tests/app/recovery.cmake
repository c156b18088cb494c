# The playlists' recovery copies on the instance the program makes: kept while playout runs,
# taken over after an unclean stop, removed by a clean one.
sendalon_test(test_playlist_recovery SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_playlist_recovery.cpp
  LINK sendalon_program
  LABELS integration
  TIMEOUT 300)

# A loaded list stays unmodified while playout fills in the durations of its files.
sendalon_test(test_playlist_filled_in SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_playlist_filled_in.cpp
  LINK sendalon_program
  LABELS integration
  TIMEOUT 300)
