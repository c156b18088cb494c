# The pages over the running instance's lists (databases with the connection test against the
# SQLite, PostgreSQL and MariaDB libraries and unreachable servers, remotes, action commands, the
# standard action lists), offscreen on the program's start-up instance.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_list_pages ${CMAKE_CURRENT_LIST_DIR}/test_gui_list_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_list_pages)
  sendalon_use_pch(test_gui_list_pages)
  target_link_libraries(test_gui_list_pages PRIVATE sendalon_program gui_listpages gui_actionforms gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_db sendalon_dbclient sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_list_pages COMMAND test_gui_list_pages)
  set_tests_properties(test_gui_list_pages PROPERTIES LABELS "gui;integration" TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
