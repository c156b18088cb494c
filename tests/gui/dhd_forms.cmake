# The DHD family's dialogs offscreen on remotes and actions the program's start-up made, the
# logic picker, the Toolbox import from files written by the test, and the monitor against a
# console the test plays on loopback.
if(NOT SENDALON_TSAN)
  add_executable(test_dhd_forms ${CMAKE_CURRENT_LIST_DIR}/test_dhd_forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_dhd_forms)
  sendalon_use_pch(test_dhd_forms)
  target_compile_definitions(test_dhd_forms PRIVATE SENDALON_GUI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
  target_link_libraries(test_dhd_forms PRIVATE sendalon_program gui_dhdforms gui_remoteforms gui_listpages gui_config
    gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_remote sendalon_playout Qt6::Network Qt6::Test GTest::gtest Qt6::Core
    Threads::Threads)
  add_test(NAME test_dhd_forms COMMAND test_dhd_forms)
  set_tests_properties(test_dhd_forms PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
# The DHD console helper window offscreen on remotes from the program's start-up, driving and
# following a console the test plays on loopback.
if(NOT SENDALON_TSAN)
  add_executable(test_dhd_console_window ${CMAKE_CURRENT_LIST_DIR}/test_dhd_console_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_dhd_console_window)
  sendalon_use_pch(test_dhd_console_window)
  target_compile_definitions(test_dhd_console_window PRIVATE SENDALON_GUI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
  target_link_libraries(test_dhd_console_window PRIVATE sendalon_program gui_dhdforms gui_helperwin gui_buttons
    gui_remoteforms gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_remote sendalon_playout Qt6::Network Qt6::Test
    GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_dhd_console_window COMMAND test_dhd_console_window)
  set_tests_properties(test_dhd_console_window PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
# The DHD Control API remote's dialog offscreen on a remote from the program's start-up, the core
# data read from the Control API console of the remote tests over HTTP.
if(NOT SENDALON_TSAN)
  add_executable(test_dhd_control_api_form ${CMAKE_CURRENT_LIST_DIR}/test_dhd_control_api_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_dhd_control_api_form)
  sendalon_use_pch(test_dhd_control_api_form)
  target_compile_definitions(test_dhd_control_api_form PRIVATE
    SENDALON_GUI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference"
    SENDALON_CONTROL_API_CONSOLE="${PROJECT_SOURCE_DIR}/tests/remote/test_dhd_control_api_console.py")
  target_link_libraries(test_dhd_control_api_form PRIVATE sendalon_program gui_dhdforms gui_remoteforms gui_listpages
    gui_config gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_remote sendalon_playout Qt6::Network Qt6::Test GTest::gtest
    Qt6::Core Threads::Threads)
  add_test(NAME test_dhd_control_api_form COMMAND test_dhd_control_api_form)
  set_tests_properties(test_dhd_control_api_form PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
