# The AURON console remote: its commands, button layouts and LED values as tables, its settings
# section, and the remote the program's module makes against our Ember+ provider over loopback
# TCP, driving a playlist's players and the cartwall on the offline engine.
sendalon_test(test_auron_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_auron_remote.cpp
  LINK sendalon_program_headless remote_auron emberplus_provider emberplus_consumer emberplus_tree emberplus_codec
    ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
