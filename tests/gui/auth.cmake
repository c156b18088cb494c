# The user-management windows over a real user store in a temporary folder, clicked through and
# answered on the offscreen platform (screenshots test_gui_auth_*.png next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_auth ${CMAKE_CURRENT_LIST_DIR}/test_gui_auth.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_auth)
  sendalon_use_pch(test_gui_auth)
  target_link_libraries(test_gui_auth PRIVATE gui_auth gui_dialogs gui_skins gui_icons app_ini app_auth classes_texts classes_system classes_enums
    Qt6::Widgets Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_auth COMMAND test_gui_auth)
  set_tests_properties(test_gui_auth PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
