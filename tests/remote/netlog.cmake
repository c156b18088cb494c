# The TCP and UDP now-playing outputs made by start-up from part "logging", against socat
# listeners on loopback: the peers' bytes per connection and per datagram, their order, the
# errors of unreachable and stalled peers.
sendalon_test(test_network_log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_network_log.cpp
  LINK sendalon_program_headless audio_test_fixtures ${SENDALON_REMOTE_TCP_TEST_LINK}
  LABELS integration
  TIMEOUT 300
)
