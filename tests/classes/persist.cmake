# Serialisable objects: field tables, defaults, fields by name, assign and clone, the XML and
# JSON forms against byte-exact fixtures, hashes, equality; progress indicators; the clipboard
# (with a QGuiApplication on the offscreen platform).
set(SENDALON_PERSIST_TEST_LINK classes_persist classes_model classes_texts classes_enums classes_threads
  classes_system classes_xml classes_json)

sendalon_test(test_serializable SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_serializable_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_serializable_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_progress.cpp
  LINK ${SENDALON_PERSIST_TEST_LINK})
if(TARGET test_serializable)
  target_compile_definitions(test_serializable PRIVATE SENDALON_PERSIST_DATA="${PROJECT_SOURCE_DIR}/data/persist")
endif()

sendalon_test(test_clipboard SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_clipboard.cpp
  LINK classes_clipboard ${SENDALON_PERSIST_TEST_LINK}
  GUI LABELS gui)

sendalon_test(test_serializable_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_serializable_threads.cpp
  LINK ${SENDALON_PERSIST_TEST_LINK}
  CONCURRENCY)
