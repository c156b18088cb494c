# The player panel's cue editor during PFL, its Extra PFL and properties dialogs (menu and
# EXTRAPFL commands), the drag of its item, and short and narrow panels (the sheet
# test_gui_player_panel_sizes.png next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_player_panel_features ${CMAKE_CURRENT_LIST_DIR}/test_gui_player_panel_features.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_player_panel_features)
  sendalon_use_pch(test_gui_player_panel_features)
  target_link_libraries(test_gui_player_panel_features PRIVATE sendalon_program gui_players gui_textree gui_itemprops gui_buttons classes_clipboard
    gui_files gui_prompts gui_waveform gui_playstate gui_forms ${SENDALON_GUI_TEST_LINK}
    sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_player_panel_features COMMAND test_gui_player_panel_features)
  set_tests_properties(test_gui_player_panel_features PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
