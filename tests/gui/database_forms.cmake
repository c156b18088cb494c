# The databases' dialogs (the base with the custom caption, the script database's dialog with its
# file choice), offscreen on databases the program's start-up made, opened from the databases page.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_database_forms ${CMAKE_CURRENT_LIST_DIR}/test_gui_database_forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_database_forms)
  sendalon_use_pch(test_gui_database_forms)
  target_link_libraries(test_gui_database_forms PRIVATE sendalon_program gui_dbforms gui_listpages gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_dbclient sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_database_forms COMMAND test_gui_database_forms)
  set_tests_properties(test_gui_database_forms PROPERTIES LABELS "gui" TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
