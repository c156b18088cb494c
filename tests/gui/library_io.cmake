# The dialogs of the library exporters' setup, offscreen on the program's start-up instance.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_library_io ${CMAKE_CURRENT_LIST_DIR}/test_gui_library_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_library_io)
  sendalon_use_pch(test_gui_library_io)
  target_link_libraries(test_gui_library_io PRIVATE sendalon_program gui_libraryio gui_files scheduler_libraryio
    ${SENDALON_GUI_TEST_LINK} GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_library_io COMMAND test_gui_library_io)
  set_tests_properties(test_gui_library_io PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
