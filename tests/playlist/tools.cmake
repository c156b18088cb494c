# The three-way merge of playlists on the program's start-up instance.
if(TARGET playlist_tools)
  sendalon_test(test_playlist_merger SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_playlist_merger.cpp
    LINK sendalon_program playlist_tools playlist_search playlist_factory playlist_logs playlist_kinds playlist_cue playlist_item
      ${SENDALON_PLAYLIST_TEST_LINK} ${SENDALON_PLAYLIST_INSTANCE_LINK})
endif()
