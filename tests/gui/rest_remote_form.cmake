# The REST remote's dialog, offscreen on a remote the program's start-up made, opened from the
# remotes page; "Manage Users..." on the local store and on a music database's store (an SQLite
# library in a temporary folder); its pages compared with tests/gui/reference.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_rest_remote_form ${CMAKE_CURRENT_LIST_DIR}/test_gui_rest_remote_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_rest_remote_form)
  sendalon_use_pch(test_gui_rest_remote_form)
  target_compile_definitions(test_gui_rest_remote_form PRIVATE
    SENDALON_GUI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
  target_link_libraries(test_gui_rest_remote_form PRIVATE sendalon_program gui_remoteforms gui_auth gui_listpages
    gui_config gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_remote sendalon_dbclient sendalon_playout remote_rest
    app_auth db_schema db_backend db_permissions db_types Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_rest_remote_form COMMAND test_gui_rest_remote_form)
  set_tests_properties(test_gui_rest_remote_form PROPERTIES LABELS "gui" TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
