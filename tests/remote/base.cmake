# The remote base on a started instance with playback controls on the offline engine.
set(SENDALON_REMOTE_BASE_TEST_LINK remote_base playout_engine playout_cartwall playout_carts playout_events
    playout_control playout_players playout_sources playout_fader playlist_playlist audiomodel_mux audiomodel_silence
    audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing audiomodel_input
    audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav audiomodel_core
    playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db sendalon_audiomodel
    sendalon_playlist)

sendalon_test(test_base_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_base_remote.cpp
  LINK sendalon_program_headless ${SENDALON_REMOTE_BASE_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
