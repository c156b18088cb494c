# The TCP now-playing output: 1,000 events to a loopback peer, all in order, against a socat loop
# sending the same texts to the same peer.
if(TARGET remote_netlog AND TARGET sendalon_program_headless)
  sendalon_bench(bench_network_log QT_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_network_log.cpp
    LINK sendalon_program_headless remote_netlog)
endif()
