# Markers, cue sheets and marker lists; the cueable item.
set(SENDALON_CUE_TEST_LINK playlist_cue playlist_item classes_envelope classes_lists classes_persist classes_model classes_texts
  classes_enums classes_threads classes_system classes_xml classes_json)

sendalon_test(test_cue_data SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_cue_data.cpp
  LINK ${SENDALON_CUE_TEST_LINK})
if(TARGET test_cue_data)
  target_compile_definitions(test_cue_data PRIVATE SENDALON_CUE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/cue")
endif()

sendalon_test(test_cueable_item SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_cueable_item.cpp
  LINK ${SENDALON_CUE_TEST_LINK}
  CONCURRENCY)
if(TARGET test_cueable_item)
  target_compile_definitions(test_cueable_item PRIVATE SENDALON_CUE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/cue")
endif()
