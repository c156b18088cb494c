# Actions and action lists, user-defined commands and the actions marker on the program's
# start-up instance.
sendalon_test(test_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_actions.cpp
  LINK sendalon_program_headless tools_actions tools_itemops tools_expand sendalon_fileitems playlist_factory sendalon_playlist sendalon_app
    sendalon_classes
  CONCURRENCY
  TIMEOUT 120)

# The playlist, file, stream and automation actions against a live playout engine on the
# offline audio engine.
sendalon_test(test_playout_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_playout_actions.cpp
  LINK sendalon_program_headless tools_actions tools_itemops tools_expand playout_engine playout_cartwall playout_carts playout_events playout_control playout_content sendalon_db sendalon_analysis playout_players
    playout_sources playout_fader sendalon_playlistio sendalon_fileitems sendalon_audiomodel playlist_factory
    sendalon_playlist sendalon_app sendalon_classes
  CONCURRENCY
  TIMEOUT 600)

# The actions that reach outside the playlists: command texts on the live playout engine,
# downloads from the local HTTP, HTTPS and FTP fixtures, e-mail through a recording mail module.
sendalon_test(test_outside_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_outside_actions.cpp
  ${PROJECT_SOURCE_DIR}/tests/app/http_fixture.cpp
  LINK sendalon_program_headless tools_actions tools_itemops tools_expand playout_engine playout_cartwall playout_carts playout_events playout_control playout_content sendalon_db sendalon_analysis playout_players
    playout_sources playout_fader sendalon_playlistio sendalon_fileitems sendalon_audiomodel playlist_factory
    sendalon_playlist sendalon_app sendalon_classes
  CONCURRENCY
  TIMEOUT 300)
if(TARGET test_outside_actions)
  target_compile_definitions(test_outside_actions PRIVATE SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
endif()

# The serial-port and mixer actions: a socat pseudo-terminal pair and the PulseAudio service's
# null sink through ALSA's pulse control plugin.
sendalon_test(test_device_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_device_actions.cpp
  LINK sendalon_program_headless tools_actions tools_itemops tools_expand sendalon_playlist sendalon_app sendalon_classes
  TIMEOUT 120)
