# The configuration page and dialog bases and the control panel on the program's start-up
# instance (screenshot test_gui_config_panel.png in the working folder).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_config_panel ${CMAKE_CURRENT_LIST_DIR}/test_gui_config_panel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_config_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_config_panel)
  sendalon_use_pch(test_gui_config_panel)
  target_link_libraries(test_gui_config_panel PRIVATE sendalon_program gui_config gui_forms ${SENDALON_GUI_TEST_LINK}
    sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_config_panel COMMAND test_gui_config_panel)
  set_tests_properties(test_gui_config_panel PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
