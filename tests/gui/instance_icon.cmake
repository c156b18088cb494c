# The instance's icon text on its windows' icons, on the program's start-up instance.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_instance_icon ${CMAKE_CURRENT_LIST_DIR}/test_gui_instance_icon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_instance_icon)
  sendalon_use_pch(test_gui_instance_icon)
  target_link_libraries(test_gui_instance_icon PRIVATE sendalon_program gui_prompts ${SENDALON_GUI_TEST_LINK}
    Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_instance_icon COMMAND test_gui_instance_icon)
  set_tests_properties(test_gui_instance_icon PROPERTIES LABELS "gui" TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
