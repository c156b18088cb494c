# Volume envelopes and the user-data list.
set(SENDALON_ENVELOPE_TEST_LINK classes_envelope classes_lists classes_persist classes_model classes_texts
  classes_enums classes_threads classes_system classes_xml classes_json)

sendalon_test(test_envelope SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_envelope.cpp
  LINK ${SENDALON_ENVELOPE_TEST_LINK}
  CONCURRENCY)

sendalon_test(test_user_data SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_user_data.cpp
  LINK ${SENDALON_ENVELOPE_TEST_LINK})
