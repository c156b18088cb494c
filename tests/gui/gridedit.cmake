# The playlist grid's editing over a real playback control on the offline engine: drags within
# the grid, file drops read off the GUI thread, deletion, the text commands and the context menu
# against the playlist; the mass edit dialog (screenshots test_gui_gridedit_*.png next to the
# binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_gridedit ${CMAKE_CURRENT_LIST_DIR}/test_gui_gridedit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_gridedit)
  sendalon_use_pch(test_gui_gridedit)
  target_link_libraries(test_gui_gridedit PRIVATE sendalon_program gui_gridedit gui_massedit gui_feed gui_browsers gui_textree classes_clipboard
    gui_itemprops gui_files gui_prompts gui_forms gui_buttons gui_playstate
    ${SENDALON_GUI_TEST_LINK} ${SENDALON_GUI_ENGINE_LINK} Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_gridedit COMMAND test_gui_gridedit)
  set_tests_properties(test_gui_gridedit PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
