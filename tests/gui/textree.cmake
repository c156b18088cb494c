# The list-style playlist view over playlists of items made from generated WAV files: cells,
# times and underrun rows, container and region rows, sorting, the selection and drag data as
# copies, drops into another view, the properties dialog, colours and the column layout; the
# playlist file and recycle bin browsers (screenshots test_gui_textree*.png next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_textree ${CMAKE_CURRENT_LIST_DIR}/test_gui_textree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_textree)
  sendalon_use_pch(test_gui_textree)
  target_link_libraries(test_gui_textree PRIVATE sendalon_program gui_browsers gui_textree classes_clipboard gui_itemprops gui_files gui_prompts gui_forms gui_buttons
    ${SENDALON_GUI_TEST_LINK} ${SENDALON_GUI_ENGINE_LINK} Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_textree COMMAND test_gui_textree)
  set_tests_properties(test_gui_textree PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
