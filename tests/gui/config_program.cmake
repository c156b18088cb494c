# The configuration program's window on the program's start-up instance (screenshot
# test_gui_config_program.png next to the binary), and the real program in run mode "config" on a
# virtual display driven with keys (screenshot test_gui_config_program_e2e.png).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_config_program ${CMAKE_CURRENT_LIST_DIR}/test_gui_config_program.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_config_program)
  sendalon_use_pch(test_gui_config_program)
  target_link_libraries(test_gui_config_program PRIVATE sendalon_program gui_config gui_forms ${SENDALON_GUI_TEST_LINK}
    sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_config_program COMMAND test_gui_config_program)
  set_tests_properties(test_gui_config_program PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  sendalon_test(test_gui_config_program_e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_config_program_e2e.cpp
    LINK Qt6::Core
    LABELS integration gui
    TIMEOUT 300
  )
  target_compile_definitions(test_gui_config_program_e2e PRIVATE SENDALON_PROGRAM="$<TARGET_FILE:sendalon>")
  add_dependencies(test_gui_config_program_e2e sendalon)
  set_tests_properties(test_gui_config_program_e2e PROPERTIES RESOURCE_LOCK virtual_display)
endif()
