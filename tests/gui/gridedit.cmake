# The playlist grid's editing over a real playback control on the offline engine: drags within
# the grid, file drops read off the GUI thread, deletion, the text commands and the context menu
# against the playlist; the mass edit dialog (screenshots test_gui_gridedit_*.png next to the
# binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_gridedit ${CMAKE_CURRENT_LIST_DIR}/test_gui_gridedit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_gridedit)
  sendalon_use_pch(test_gui_gridedit)
  target_link_libraries(test_gui_gridedit PRIVATE gui_gridedit gui_massedit gui_feed gui_browsers gui_textree classes_clipboard
    gui_itemprops gui_files gui_prompts gui_forms gui_buttons
    ${SENDALON_GUI_TEST_LINK} playout_engine playout_control playout_players playout_sources playout_fader
    playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_playlist playlist_item audiomodel_mux
    audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
    audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav
    audiomodel_core playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db
    sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_gridedit COMMAND test_gui_gridedit)
  set_tests_properties(test_gui_gridedit PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
