# The studio as the program starts it on a root folder of the test's own: the grid's
# configuration and the operator's option choices across a restart, Space and Escape against the
# automation, the link icon, the guarded close with its password, Open on a changed playlist, and
# a start that cannot claim its configuration (the row screenshot test_gui_grid_config_row.png
# next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_grid_config ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_grid_config)
  sendalon_use_pch(test_gui_grid_config)
  target_link_libraries(test_gui_grid_config PRIVATE sendalon_program Qt6::Widgets Qt6::Network Qt6::Test GTest::gtest
    Qt6::Core Threads::Threads)
  add_test(NAME test_gui_grid_config COMMAND test_gui_grid_config)
  set_tests_properties(test_gui_grid_config PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
