# The windows the main form puts together over the offline engine: the browser host (column or
# own window, BROWSER commands, a folder panel's selection inserted into the playlist), the mix
# editor on the grid's items per mode, the grid's icon click and double click.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_mainform_windows ${CMAKE_CURRENT_LIST_DIR}/test_gui_mainform_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_mainform_windows)
  sendalon_use_pch(test_gui_mainform_windows)
  target_link_libraries(test_gui_mainform_windows PRIVATE sendalon_program gui_mainform ${SENDALON_STUDIO_GUI_LINK} gui_browsers gui_textree gui_mixeditor gui_processing
    gui_itemprops gui_toolwin gui_playlistwin gui_players gui_waveform gui_files gui_prompts gui_playstate gui_feed gui_forms
    gui_buttons ${SENDALON_GUI_TEST_LINK} playout_cartwall playout_carts playout_events ${SENDALON_GUI_ENGINE_LINK} sendalon_processing Qt6::Network Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_mainform_windows COMMAND test_gui_mainform_windows)
  set_tests_properties(test_gui_mainform_windows PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
