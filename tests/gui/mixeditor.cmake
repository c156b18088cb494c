# The mix editor over a real playlist of generated WAV items on the offline engine: lanes at their
# mix points in pixels, gestures writing the mix into the items, snapping and ramp overlays, the
# bounded undo and redo, the MIXEDITOR commands, the preview pulled from the test's PFL card; the
# screenshot test_gui_mixeditor.png next to the binary.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_mixeditor ${CMAKE_CURRENT_LIST_DIR}/test_gui_mixeditor.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_mixeditor)
  sendalon_use_pch(test_gui_mixeditor)
  target_link_libraries(test_gui_mixeditor PRIVATE sendalon_program gui_mixeditor gui_waveform gui_processing gui_buttons gui_forms ${SENDALON_GUI_TEST_LINK}
    sendalon_playout sendalon_processing sendalon_fileitems Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_mixeditor COMMAND test_gui_mixeditor)
  set_tests_properties(test_gui_mixeditor PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
