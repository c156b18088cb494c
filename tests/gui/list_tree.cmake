# List tree views over AutoMix rule lists of the start-up instance: rows kept, moved, inserted and
# removed as the list changes, one synchronisation per batch, selection and focus kept; selection
# and deletion through the list; check boxes.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_list_tree ${CMAKE_CURRENT_LIST_DIR}/test_gui_list_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_list_tree)
  sendalon_use_pch(test_gui_list_tree)
  target_link_libraries(test_gui_list_tree PRIVATE sendalon_program gui_config gui_textree
    ${SENDALON_GUI_TEST_LINK} ${SENDALON_GUI_ENGINE_LINK} Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_list_tree COMMAND test_gui_list_tree)
  set_tests_properties(test_gui_list_tree PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
