# The system log's windows offscreen on the program's start-up instance.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_log_viewers ${CMAKE_CURRENT_LIST_DIR}/test_gui_log_viewers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_log_viewers)
  sendalon_use_pch(test_gui_log_viewers)
  target_link_libraries(test_gui_log_viewers PRIVATE sendalon_program gui_logviewers gui_mainform gui_forms
    ${SENDALON_GUI_TEST_LINK} Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_log_viewers COMMAND test_gui_log_viewers)
  set_tests_properties(test_gui_log_viewers PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
