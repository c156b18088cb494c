# The studio's Control Panel command over the offline engine, behind the configuration task.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_control_panel_command ${CMAKE_CURRENT_LIST_DIR}/test_gui_control_panel_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_control_panel_command)
  sendalon_use_pch(test_gui_control_panel_command)
  target_link_libraries(test_gui_control_panel_command PRIVATE sendalon_program gui_mainform gui_config ${SENDALON_STUDIO_GUI_LINK}
    gui_itemprops gui_toolwin gui_playlistwin gui_players gui_waveform gui_files gui_prompts gui_playstate gui_feed gui_forms
    gui_buttons ${SENDALON_GUI_TEST_LINK} playout_cartwall playout_carts playout_events ${SENDALON_GUI_ENGINE_LINK}
    sendalon_processing Qt6::Network Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_control_panel_command COMMAND test_gui_control_panel_command)
  set_tests_properties(test_gui_control_panel_command PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
