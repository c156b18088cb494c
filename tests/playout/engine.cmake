# The playout engine and module on the offline audio engine with the station clock set by the
# test, and one run of remote commands through the engine's routing nodes to a PulseAudio null
# sink (scripts/services/pulseaudio.sh).
set(SENDALON_PLAYOUT_ENGINE_TEST_LINK playout_engine playout_cartwall playout_carts playout_events playout_control playout_players playout_sources
    playout_fader playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_playlist playlist_item
    audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
    audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav
    audiomodel_core
    playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db)

sendalon_test(test_playout_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_engine.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_ENGINE_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
