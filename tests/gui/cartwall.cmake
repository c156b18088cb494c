# The cartwall window over a real controller on the offline engine (skin sections, layout, cart
# buttons firing and following their carts, design mode, drops, the sequence editor, commands,
# tabs, presets and favourites; screenshots against tests/gui/reference), and one cart fired from
# its button on a PulseAudio null sink (scripts/services/pulseaudio.sh), run alone.
set(SENDALON_GUI_CARTWALL_TEST_LINK gui_cartwall gui_itemprops gui_files gui_waveform gui_buttons gui_forms gui_prompts ${SENDALON_GUI_TEST_LINK}
    playout_engine playout_cartwall playout_carts playout_events playout_control playout_players playout_sources
    playout_fader playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_cue playlist_playlist playlist_item
    audiomodel_mux audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical
    audiomodel_routing audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source
    audiomodel_wav audiomodel_core playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db
    sendalon_playout Qt6::Network Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
if(NOT SENDALON_TSAN)
  add_executable(test_gui_cartwall ${CMAKE_CURRENT_LIST_DIR}/test_gui_cartwall.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_cartwall)
  sendalon_use_pch(test_gui_cartwall)
  target_compile_definitions(test_gui_cartwall PRIVATE SENDALON_GUI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
  target_link_libraries(test_gui_cartwall PRIVATE sendalon_program ${SENDALON_GUI_CARTWALL_TEST_LINK})
  add_test(NAME test_gui_cartwall COMMAND test_gui_cartwall)
  set_tests_properties(test_gui_cartwall PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  add_executable(test_gui_cartwall_pulse ${CMAKE_CURRENT_LIST_DIR}/test_gui_cartwall_pulse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_cartwall_pulse)
  sendalon_use_pch(test_gui_cartwall_pulse)
  target_link_libraries(test_gui_cartwall_pulse PRIVATE sendalon_program ${SENDALON_GUI_CARTWALL_TEST_LINK})
  add_test(NAME test_gui_cartwall_pulse COMMAND test_gui_cartwall_pulse)
  set_tests_properties(test_gui_cartwall_pulse PROPERTIES LABELS "gui;integration" TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
