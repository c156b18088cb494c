# The colour dialog for every kind of colour setting and the column menu of tree headers
# (screenshot test_gui_colour_dialog.png next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_config_colours ${CMAKE_CURRENT_LIST_DIR}/test_gui_colour_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_header_menu.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_config_colours)
  sendalon_use_pch(test_gui_config_colours)
  target_link_libraries(test_gui_config_colours PRIVATE sendalon_program gui_config
    ${SENDALON_GUI_TEST_LINK} ${SENDALON_GUI_ENGINE_LINK} Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_config_colours COMMAND test_gui_config_colours)
  set_tests_properties(test_gui_config_colours PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
