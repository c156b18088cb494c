# The free-layout main form over the offline engine: layout files (damaged ones, writes that
# fail), objects placed from "layout.ini" and its aliases, the LAYOUT commands, presets, and the
# layout designer's handles, edits and files (screenshot against tests/gui/reference).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_freelayout ${CMAKE_CURRENT_LIST_DIR}/test_gui_freelayout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_freelayout)
  sendalon_use_pch(test_gui_freelayout)
  target_compile_definitions(test_gui_freelayout PRIVATE SENDALON_GUI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
  target_link_libraries(test_gui_freelayout PRIVATE sendalon_program gui_freelayout ${SENDALON_STUDIO_GUI_LINK} gui_helperwin gui_mainform gui_itemprops gui_toolwin gui_playlistwin gui_players
    gui_waveform gui_files gui_prompts gui_playstate gui_feed gui_forms gui_buttons ${SENDALON_GUI_TEST_LINK} playout_cartwall playout_carts playout_events ${SENDALON_GUI_ENGINE_LINK}
    Qt6::Network Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_freelayout COMMAND test_gui_freelayout)
  set_tests_properties(test_gui_freelayout PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
