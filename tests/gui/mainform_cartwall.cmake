# The studio with a cartwall over the offline engine: its place under the playlists (or over the
# whole area), a cart fired from the studio, its remembered visibility, its place in the free
# layout, and the "Windows" menu of helper windows.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_mainform_cartwall ${CMAKE_CURRENT_LIST_DIR}/test_gui_mainform_cartwall.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_mainform_cartwall)
  sendalon_use_pch(test_gui_mainform_cartwall)
  target_link_libraries(test_gui_mainform_cartwall PRIVATE sendalon_program gui_freelayout gui_mainform ${SENDALON_STUDIO_GUI_LINK} gui_browsers gui_textree gui_mixeditor gui_processing
    gui_itemprops gui_toolwin gui_playlistwin gui_players gui_waveform gui_files gui_prompts gui_playstate gui_feed gui_forms
    gui_buttons ${SENDALON_GUI_TEST_LINK} playout_cartwall playout_carts playout_events ${SENDALON_GUI_ENGINE_LINK} sendalon_processing Qt6::Network Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_mainform_cartwall COMMAND test_gui_mainform_cartwall)
  set_tests_properties(test_gui_mainform_cartwall PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
