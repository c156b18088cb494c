# The studio as start-up makes it, its GUI thread turning while the automation is held inside a
# file open and the peak cache is busy (grid edits and inserts, a waveform's new item); playlist
# file commands and the close that wait for a held playlist or cartwall only so long.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_responsive ${CMAKE_CURRENT_LIST_DIR}/test_gui_responsive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_responsive)
  sendalon_use_pch(test_gui_responsive)
  target_link_libraries(test_gui_responsive PRIVATE sendalon_program Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_responsive COMMAND test_gui_responsive)
  set_tests_properties(test_gui_responsive PROPERTIES LABELS "gui;integration" TIMEOUT 600 RUN_SERIAL TRUE
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
