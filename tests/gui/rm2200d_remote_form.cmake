# The RM2200D remote's dialog, offscreen on a remote the program's start-up made, with its monitor.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_rm2200d_remote_form ${CMAKE_CURRENT_LIST_DIR}/test_gui_rm2200d_remote_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_rm2200d_remote_form)
  sendalon_use_pch(test_gui_rm2200d_remote_form)
  target_link_libraries(test_gui_rm2200d_remote_form PRIVATE sendalon_program gui_dhdforms gui_remoteforms gui_listpages
    gui_config gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_remote sendalon_playout Qt6::Test GTest::gtest Qt6::Core
    Threads::Threads)
  add_test(NAME test_gui_rm2200d_remote_form COMMAND test_gui_rm2200d_remote_form)
  set_tests_properties(test_gui_rm2200d_remote_form PROPERTIES LABELS "gui" TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
