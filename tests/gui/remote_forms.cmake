# The remotes' dialogs (TCP client, TCP server, UDP server, serial), offscreen on remotes the
# program's start-up made, and opened from the remotes page.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_remote_forms ${CMAKE_CURRENT_LIST_DIR}/test_gui_remote_forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_remote_forms)
  sendalon_use_pch(test_gui_remote_forms)
  target_link_libraries(test_gui_remote_forms PRIVATE sendalon_program gui_remoteforms gui_emberforms gui_listpages gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_remote sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_remote_forms COMMAND test_gui_remote_forms)
  set_tests_properties(test_gui_remote_forms PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
