# The windows of scripting (the background scripts' page and dialog, the run-script action's
# dialog), offscreen on the program's start-up instance with its background scripts running.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_script_forms ${CMAKE_CURRENT_LIST_DIR}/test_gui_script_forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_script_forms)
  sendalon_use_pch(test_gui_script_forms)
  target_link_libraries(test_gui_script_forms PRIVATE sendalon_program gui_scriptforms gui_listpages gui_actionforms
    gui_config gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_scripting sendalon_playout Qt6::Test GTest::gtest Qt6::Core
    Threads::Threads)
  add_test(NAME test_gui_script_forms COMMAND test_gui_script_forms)
  set_tests_properties(test_gui_script_forms PROPERTIES LABELS "gui;integration" TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
