# The passwords, system log, e-mail and regions pages, offscreen on the program's start-up
# instance; the test mail goes to an aiosmtpd sink on loopback with a test CA made by openssl.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_sys_pages ${CMAKE_CURRENT_LIST_DIR}/test_gui_sys_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../app/http_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_sys_pages)
  sendalon_use_pch(test_gui_sys_pages)
  target_compile_definitions(test_gui_sys_pages PRIVATE SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
  target_link_libraries(test_gui_sys_pages PRIVATE sendalon_program gui_syspages gui_logforms gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_logging sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_sys_pages COMMAND test_gui_sys_pages)
  set_tests_properties(test_gui_sys_pages PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
