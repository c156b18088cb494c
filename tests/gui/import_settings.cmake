# The dialog of the playlist import settings, offscreen on the program's start-up instance.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_import_settings ${CMAKE_CURRENT_LIST_DIR}/test_gui_import_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_import_settings)
  sendalon_use_pch(test_gui_import_settings)
  target_link_libraries(test_gui_import_settings PRIVATE sendalon_program gui_importsettings gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_import_settings COMMAND test_gui_import_settings)
  set_tests_properties(test_gui_import_settings PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
