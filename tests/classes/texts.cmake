# The value, time, colour and byte-set texts run twice: in the C locale and under
# de_DE.UTF-8, where the decimal separator is ",". Files must come out the same in both.
set(SENDALON_TEXTS_LINK classes_texts classes_xml classes_json classes_threads classes_system)

sendalon_test(test_texts SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_text_locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_value_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_time_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_colour_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_byte_set.cpp
  LINK ${SENDALON_TEXTS_LINK}
  ENVIRONMENT "LC_ALL=C.UTF-8;SENDALON_TEST_DECIMAL_POINT=.")

if(TARGET test_texts)
  # Generates the German locale when the system lacks it (needs the locales package).
  add_test(NAME test_texts_locale_de_DE
    COMMAND sh -c [=[locale -a | grep -qix 'de_DE.utf8' || localedef -i de_DE -f UTF-8 de_DE.UTF-8; locale -a | grep -qix 'de_DE.utf8']=])
  set_tests_properties(test_texts_locale_de_DE PROPERTIES FIXTURES_SETUP texts_de_DE LABELS unit TIMEOUT 120)

  add_test(NAME test_texts_de_DE COMMAND test_texts)
  set_tests_properties(test_texts_de_DE PROPERTIES
    FIXTURES_REQUIRED texts_de_DE LABELS unit TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=de_DE.UTF-8;SENDALON_TEST_DECIMAL_POINT=,")
endif()

sendalon_test(test_text_encoding SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_regex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_text_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_property_list.cpp
  LINK ${SENDALON_TEXTS_LINK})

# Compiled patterns are kept per thread; many threads matching at once, also under TSan.
sendalon_test(test_regex_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_regex_threads.cpp
  LINK ${SENDALON_TEXTS_LINK}
  CONCURRENCY)

# The station clock: local time without Qt, and a source replaced while other threads read it.
sendalon_test(test_station_clock SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_station_clock.cpp
  LINK ${SENDALON_TEXTS_LINK}
  CONCURRENCY)
