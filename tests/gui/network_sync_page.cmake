# The network sync page, offscreen in the program's control panel on an instance whose network
# sync module start-up made with UDP off; its three tabs compared with tests/gui/reference.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_network_sync_page ${CMAKE_CURRENT_LIST_DIR}/test_gui_network_sync_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_network_sync_page)
  sendalon_use_pch(test_gui_network_sync_page)
  target_compile_definitions(test_gui_network_sync_page PRIVATE
    SENDALON_GUI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
  target_link_libraries(test_gui_network_sync_page PRIVATE sendalon_program gui_remoteforms gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_remote remote_netsync sendalon_playout Qt6::Test GTest::gtest Qt6::Core
    Threads::Threads)
  add_test(NAME test_gui_network_sync_page COMMAND test_gui_network_sync_page)
  set_tests_properties(test_gui_network_sync_page PROPERTIES LABELS "gui" TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
