# The playlist item base: behaviour, locks and the stored forms against hand-written fixtures.
set(SENDALON_ITEM_TEST_LINK playlist_item classes_envelope classes_lists classes_persist classes_model
  classes_texts classes_enums classes_threads classes_system classes_xml classes_json)

sendalon_test(test_playlist_item SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_playlist_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_playlist_item_persist.cpp
  LINK ${SENDALON_ITEM_TEST_LINK}
  CONCURRENCY)
if(TARGET test_playlist_item)
  target_compile_definitions(test_playlist_item PRIVATE SENDALON_ITEM_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/item")
endif()
