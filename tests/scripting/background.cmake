# Background scripts from the configuration on an instance made by the program's start-up: loaded
# at start-up, reloaded when their files change, unloaded at shutdown.
sendalon_test(test_scripting_background
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_background_scripts.cpp
  LINK sendalon_program_headless sendalon_scripting script_host script_library script_engine script_lang
    playout_engine playout_cartwall playout_carts playout_events playout_control playout_players playout_sources
    playout_fader playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_playlist playlist_item
    audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
    audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav
    audiomodel_core playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db
  TIMEOUT 300
  CONCURRENCY
)
