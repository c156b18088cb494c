# The playback control on the offline engine with a station clock the test moves: configuration,
# list editing and the recycle bin, automation, fixed times, assist mode, prebuffering, the
# faults of the update cycle and a close under load; AutoMix transitions, linked and padded items,
# hook containers; a day of station time in accelerated offline time; and the faults the automation
# rides out (a start that raises, a file that does not load in time, two playlists running empty).
set(SENDALON_PLAYOUT_CONTROL_TEST_LINK playout_control playout_players playout_sources playout_fader playlist_playlist
    audiomodel_mux audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
    audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav
    audiomodel_core playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db)

sendalon_test(test_playout_control
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_control.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_CONTROL_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)

sendalon_test(test_playout_soak
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_soak.cpp
  LINK sendalon_program ${SENDALON_PLAYOUT_CONTROL_TEST_LINK} playlist_factory playlist_logs playlist_outputs playlist_kinds
  TIMEOUT 3000
)

sendalon_test(test_playout_transitions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_transitions.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_CONTROL_TEST_LINK} playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_tools
  CONCURRENCY
  TIMEOUT 600
)

# A station day with a fault every few minutes (and each kind of fault alone for a stretch), on
# the program's own item, playlist-file and action classes. SENDALON_FAULTDAY_HOURS and
# SENDALON_FAULTDAY_ROW_MINUTES set the lengths.
sendalon_test(test_playout_faultday
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_faultday.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_stream_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paced_live_station.cpp
  LINK tools_actions tools_itemops tools_expand playout_engine playout_cartwall playout_carts playout_events
    playout_control playout_content playout_players playout_sources playout_fader sendalon_db sendalon_analysis
    sendalon_playlistio sendalon_fileitems sendalon_audiomodel playlist_factory playlist_logs playlist_outputs
    playlist_kinds playlist_tools sendalon_playlist sendalon_app sendalon_classes audio_test_fixtures
    sendalon_program
  TIMEOUT 1800
)

sendalon_test(test_playout_faults
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_faults.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_CONTROL_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)

# Hours of the music library in the program's playout kept up to date with the library's edits:
# the library configured for the instance (SQLite, and PostgreSQL of the test services), playout
# rendered offline; and the same edit on the PulseAudio null sink in real time under load, alone
# on the machine as the other on-air tests are (the same file, its on-air test only).
sendalon_test(test_playout_dbsync
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_dbsync.cpp
  LINK sendalon_program audio_test_fixtures
  LABELS integration
  ENVIRONMENT GTEST_FILTER=-PlayoutDBSyncOnAirTest.*
  TIMEOUT 300
)
sendalon_test(test_playout_dbsync_onair
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_dbsync.cpp
  LINK sendalon_program audio_test_fixtures
  LABELS integration
  ENVIRONMENT GTEST_FILTER=PlayoutDBSyncOnAirTest.*
  SERIAL
  TIMEOUT 300
)
