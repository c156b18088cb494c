# Screen objects: the tool-window base (settings, placement, RemoteID commands), text windows,
# clocks at set station times and the player countdown over a real playback control on the
# offline engine, and the toolbar of own buttons built from an enumeration (screenshots test_gui_toolwin_*.png next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_toolwin ${CMAKE_CURRENT_LIST_DIR}/test_gui_toolwin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_button_toolbar.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_toolwin)
  sendalon_use_pch(test_gui_toolwin)
  target_link_libraries(test_gui_toolwin PRIVATE sendalon_program gui_toolwin gui_buttons gui_playstate gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_playout
    Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_toolwin COMMAND test_gui_toolwin)
  set_tests_properties(test_gui_toolwin PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
