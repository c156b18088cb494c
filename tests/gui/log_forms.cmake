# The dialogs of the now-playing and system-log outputs and the "Logging" page, offscreen on the
# program's start-up instance.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_log_forms ${CMAKE_CURRENT_LIST_DIR}/test_gui_log_forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_log_forms)
  sendalon_use_pch(test_gui_log_forms)
  target_link_libraries(test_gui_log_forms PRIVATE sendalon_program gui_logforms gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_logging sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_log_forms COMMAND test_gui_log_forms)
  set_tests_properties(test_gui_log_forms PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
