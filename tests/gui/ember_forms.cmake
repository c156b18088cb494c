# The Ember+ dialogs and their live tree, offscreen, on remotes the program's start-up made, with
# our provider remote publishing the logic engine on loopback.
if(NOT SENDALON_TSAN)
  add_executable(test_ember_forms ${CMAKE_CURRENT_LIST_DIR}/test_ember_forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_ember_forms)
  sendalon_use_pch(test_ember_forms)
  target_link_libraries(test_ember_forms PRIVATE sendalon_program gui_emberforms gui_remoteforms gui_listpages
    gui_config gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_remote sendalon_playout sendalon_emberplus Qt6::Test
    GTest::gtest Qt6::Core Qt6::Network Threads::Threads)
  add_test(NAME test_ember_forms COMMAND test_ember_forms)
  set_tests_properties(test_ember_forms PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
