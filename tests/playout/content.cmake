# The playback control's command language and its content, on the offline engine with the item
# kinds and playlist formats registered.
set(SENDALON_PLAYOUT_CONTENT_TEST_LINK ${SENDALON_PLAYOUT_CONTROL_TEST_LINK} sendalon_audiomodel sendalon_playlist)

sendalon_test(test_playout_playlist_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_playlist_commands.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_CONTENT_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)

sendalon_test(test_playout_content
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_content.cpp
  LINK sendalon_program ${SENDALON_PLAYOUT_CONTENT_TEST_LINK}
  TIMEOUT 300
)
