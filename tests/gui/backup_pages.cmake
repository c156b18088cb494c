# The backup, restore and upgrade pages and the import dialog, offscreen on the program's start-up
# instance; archives checked with unzip, a crafted one made by Python's zipfile.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_backup_pages ${CMAKE_CURRENT_LIST_DIR}/test_gui_backup_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_backup_pages)
  sendalon_use_pch(test_gui_backup_pages)
  target_link_libraries(test_gui_backup_pages PRIVATE sendalon_program gui_backup gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_playout GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_backup_pages COMMAND test_gui_backup_pages)
  set_tests_properties(test_gui_backup_pages PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
