# Players on the offline engine with their routing nodes (states, PFL, take-over, toggles,
# volume forms, configuration, logic parameters, the remote command path), and one on a
# PulseAudio null sink driven by a remote command (scripts/services/pulseaudio.sh).
set(SENDALON_PLAYOUT_PLAYERS_TEST_LINK playout_players playout_sources playout_fader audiomodel_module audiomodel_jack
    audiomodel_pulse audiomodel_physical audiomodel_routing audiomodel_input audiomodel_output audiomodel_dsp
    audiomodel_filesource audiomodel_source audiomodel_wav audiomodel_core)

sendalon_test(test_playout_players
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_players.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_PLAYERS_TEST_LINK} audio_test_fixtures
  CONCURRENCY
)

sendalon_test(test_playout_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_commands.cpp
  LINK sendalon_program ${SENDALON_PLAYOUT_PLAYERS_TEST_LINK}
)

sendalon_test(test_playout_pulse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_pulse.cpp
  LINK sendalon_program
  LABELS integration
  SERIAL
  TIMEOUT 300
)

# Player options on the program's own playout (the instance start-up makes, its engine rendering
# offline): loop and its reset on close, End Mon, the rebuild of a changed file, PFL on the
# player's own output.
sendalon_test(test_playout_program_players
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_program_players.cpp
  LINK sendalon_program audio_test_fixtures
  TIMEOUT 300
)

# The gapless change between items on the program's own playout, rendered offline: the next item
# starts at the frame after the last one of the item before; armed starts taken back, start-next
# points, an item that ended before its start was taken over.
sendalon_test(test_playout_program_handover
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_program_handover.cpp
  LINK sendalon_program_headless audio_test_fixtures
  CONCURRENCY
  TIMEOUT 300
)

# The ID commands with a music library configured for the program's instance (SQLite, and the
# database servers of the test services); FORCENEXT against a hard fixed time, rendered offline.
sendalon_test(test_playout_program_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_program_commands.cpp
  LINK sendalon_program audio_test_fixtures
  LABELS integration
  TIMEOUT 300
)
