# The browser panels and host over the program's start-up instance and a temporary folder of
# generated WAV files (screenshots test_gui_browsers_*.png next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_browsers ${CMAKE_CURRENT_LIST_DIR}/test_gui_browsers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_browsers)
  sendalon_use_pch(test_gui_browsers)
  target_link_libraries(test_gui_browsers PRIVATE sendalon_program gui_browsers gui_files gui_prompts gui_forms ${SENDALON_GUI_TEST_LINK}
    sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  # The playlist panels of the same group sit on the text playlist tree and its properties dialog.
  if(TARGET gui_textree)
    target_link_libraries(test_gui_browsers PRIVATE gui_textree gui_itemprops gui_buttons)
  endif()
  add_test(NAME test_gui_browsers COMMAND test_gui_browsers)
  set_tests_properties(test_gui_browsers PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
