# REST requests answered by background scripts through the REST remote made by start-up, with
# curl over loopback; parallel requests during a reload (the thread checker runs it too).
sendalon_test(test_scripting_rest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_script_rest.cpp
  LINK sendalon_program_headless sendalon_scripting script_host script_library script_engine script_lang
    playout_engine playout_cartwall playout_carts playout_events playout_control playout_players playout_sources
    playout_fader playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_playlist playlist_item
    audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
    audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav
    audiomodel_core playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db
  TIMEOUT 300
  CONCURRENCY
)
