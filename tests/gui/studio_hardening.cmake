# The studio under what goes wrong on air, over the offline engine with a cartwall: files that hang
# (named pipes) neither freeze the studio nor crash or block its windows' ends, pre-listening
# sources of gone dialogs are let go before the instance goes, remotes' messages and numbers are
# checked, the status bar neither widens the window nor shows internal texts.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_studio_hardening ${CMAKE_CURRENT_LIST_DIR}/test_gui_studio_hardening.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_studio_hardening)
  sendalon_use_pch(test_gui_studio_hardening)
  target_link_libraries(test_gui_studio_hardening PRIVATE sendalon_program gui_mainform ${SENDALON_STUDIO_GUI_LINK} gui_browsers gui_textree
    gui_mixeditor gui_processing gui_itemprops gui_toolwin gui_playlistwin gui_players gui_waveform gui_files gui_prompts
    gui_playstate gui_feed gui_forms gui_buttons ${SENDALON_GUI_TEST_LINK} playout_cartwall playout_carts playout_events
    ${SENDALON_GUI_ENGINE_LINK} sendalon_processing Qt6::Network Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_studio_hardening COMMAND test_gui_studio_hardening)
  set_tests_properties(test_gui_studio_hardening PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
