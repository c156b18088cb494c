# The general settings, AutoCue and normalisation, and file pages, offscreen on the program's
# start-up instance, each read back by the part of the system that uses what it saves.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_general_pages ${CMAKE_CURRENT_LIST_DIR}/test_gui_general_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_general_pages)
  sendalon_use_pch(test_gui_general_pages)
  target_link_libraries(test_gui_general_pages PRIVATE sendalon_program gui_generalpages gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_fileitems sendalon_analysis sendalon_playout Qt6::Test GTest::gtest Qt6::Core
    Threads::Threads)
  add_test(NAME test_gui_general_pages COMMAND test_gui_general_pages)
  set_tests_properties(test_gui_general_pages PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
