# The playlist: item metadata, the timing pass with fixed times, the playlist itself.
set(SENDALON_PLAYLIST_TEST_LINK playlist_playlist classes_lists classes_persist classes_model classes_texts
  classes_enums classes_threads classes_system classes_xml classes_json)

sendalon_test(test_item_metadata SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_item_metadata.cpp
  LINK ${SENDALON_PLAYLIST_TEST_LINK})

sendalon_test(test_playlist_timing SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_playlist_timing.cpp
  LINK ${SENDALON_PLAYLIST_TEST_LINK})

# With real items: the cueable item (group playlist_cue) stands on the item base.
if(TARGET playlist_cue AND TARGET playlist_item)
  sendalon_test(test_playlist SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_playlist.cpp
    LINK playlist_cue playlist_item classes_envelope ${SENDALON_PLAYLIST_TEST_LINK}
    CONCURRENCY)
endif()
