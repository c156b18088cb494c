# The text remotes on a started instance with a playback control on the offline engine (TCP
# server with netcat, UDP, TCP client remote), and the TCP client library against local peers.
set(SENDALON_REMOTE_TCP_TEST_LINK remote_tcp remote_base playout_engine playout_vt playout_cartwall playout_carts playout_events
    playout_control playout_players playout_sources playout_fader playlist_playlist audiomodel_mux audiomodel_silence
    audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing audiomodel_input
    audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav audiomodel_core
    playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db sendalon_audiomodel
    sendalon_playlist)

sendalon_test(test_text_remotes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_text_remotes.cpp
  LINK sendalon_program_headless ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)

sendalon_test(test_simple_tcp_client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_simple_tcp_client.cpp
  LINK ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
