# From the text command "PLAYER 1-1 START" to the first sample at a sound-server device, with a
# player that holds its item's source ready. Needs the PulseAudio service
# (scripts/services/pulseaudio.sh); skips without it.
sendalon_bench(bench_playout_player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_playout_player.cpp
  LINK playout_players playout_sources playout_fader audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical
    audiomodel_routing audiomodel_filesource audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source
    audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  QT_MAIN
)
