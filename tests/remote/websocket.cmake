# The WebSocket remote bases through a remote of the test's own, against a python3-websockets peer
# on loopback (ws_peer.py).
sendalon_test(test_websocket_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_websocket_remote.cpp
  LINK sendalon_program_headless remote_websocket ${SENDALON_REMOTE_BASE_TEST_LINK}
  CONCURRENCY
  TIMEOUT 300
)
if(TARGET test_websocket_remote)
  target_compile_definitions(test_websocket_remote PRIVATE SENDALON_WS_PEER="${CMAKE_CURRENT_LIST_DIR}/ws_peer.py")
endif()
