# The object model: class attributes, instance objects, update objects.
set(SENDALON_MODEL_TEST_LINK classes_model classes_enums classes_threads classes_system classes_xml classes_json)

sendalon_test(test_class_attributes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_class_attributes.cpp
  LINK ${SENDALON_MODEL_TEST_LINK}
  CONCURRENCY)

sendalon_test(test_instance_object SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_instance_object.cpp
  LINK ${SENDALON_MODEL_TEST_LINK}
  CONCURRENCY)

sendalon_test(test_update_object SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_update_object.cpp
  LINK ${SENDALON_MODEL_TEST_LINK}
  CONCURRENCY)
