# The main form's handlers over the offline engine: the browser's insert, the item dialog from
# Edit with Previous/Next and new items, inserting and appending playlist files, the save
# question; drops on the player panels; the editors' routing nodes.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_mainform_handlers ${CMAKE_CURRENT_LIST_DIR}/test_gui_mainform_handlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_mainform_handlers)
  sendalon_use_pch(test_gui_mainform_handlers)
  target_link_libraries(test_gui_mainform_handlers PRIVATE sendalon_program gui_mainform ${SENDALON_STUDIO_GUI_LINK} gui_itemprops gui_toolwin gui_playlistwin gui_players
    gui_waveform gui_files gui_prompts gui_playstate gui_feed gui_forms gui_buttons ${SENDALON_GUI_TEST_LINK} playout_cartwall playout_carts playout_events ${SENDALON_GUI_ENGINE_LINK}
    Qt6::Network Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_mainform_handlers COMMAND test_gui_mainform_handlers)
  set_tests_properties(test_gui_mainform_handlers PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
