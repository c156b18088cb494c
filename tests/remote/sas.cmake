# The SAS console family: its configuration records against sections written by hand, and its
# byte protocol against frames worked out by hand.
sendalon_test(test_sas_types
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sas_types.cpp
  LINK sendalon_program_headless remote_sas ${SENDALON_REMOTE_TCP_TEST_LINK}
)
