# The player panels over a real playlist player on the offline engine (the screenshot against
# tests/gui/reference and test_gui_players.png next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_players ${CMAKE_CURRENT_LIST_DIR}/test_gui_players.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_players)
  sendalon_use_pch(test_gui_players)
  target_compile_definitions(test_gui_players PRIVATE SENDALON_GUI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
  target_link_libraries(test_gui_players PRIVATE sendalon_program gui_players gui_textree gui_itemprops gui_buttons classes_clipboard gui_files gui_prompts gui_waveform gui_playstate gui_forms ${SENDALON_GUI_TEST_LINK}
    sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_players COMMAND test_gui_players)
  set_tests_properties(test_gui_players PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
# The grid next to a player panel over a real playback control: the time left read alike by both,
# sideways scrolling of a narrow grid, and the icon byte cache under the grid's feed.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_grid_details ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_details.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_grid_details)
  sendalon_use_pch(test_gui_grid_details)
  target_link_libraries(test_gui_grid_details PRIVATE sendalon_program gui_players gui_feed gui_playstate gui_textree
    gui_itemprops gui_buttons classes_clipboard gui_files gui_prompts gui_waveform gui_forms ${SENDALON_GUI_TEST_LINK}
    sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_grid_details COMMAND test_gui_grid_details)
  set_tests_properties(test_gui_grid_details PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
