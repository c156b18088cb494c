# Script databases configured in part "database" on an instance made by the program's start-up:
# connected by the database list, asked through the database interface and by playlist files,
# reconnected while other threads ask for the capabilities (the thread checker runs it too).
sendalon_test(test_scripting_database
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_script_database.cpp
  LINK sendalon_program_headless sendalon_scripting script_host script_library script_engine script_lang
    playout_engine playout_cartwall playout_carts playout_events playout_control playout_players playout_sources
    playout_fader playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_playlist playlist_item
    audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
    audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav
    audiomodel_core playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db
  TIMEOUT 300
  CONCURRENCY
)
