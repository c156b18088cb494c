# Network sync between instances of the program in processes of their own, each inside a network
# namespace of the test's own joined by a veth pair (root, "ip netns"), with tcpdump and socat
# on the pair; and the module's settings on an instance whose UDP stays off.
sendalon_test(test_network_sync
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_network_sync.cpp
  LINK sendalon_program_headless remote_netsync ${SENDALON_REMOTE_BASE_TEST_LINK}
  LABELS integration
  CONCURRENCY
  TIMEOUT 600
)
