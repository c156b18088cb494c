# The item properties dialog over the program's start-up instance: registered pages in their
# order, the clone edited in the cue marker list and copied back only by OK, the cue data list,
# the Extra PFL lookup by item; the cue editor page on a generated WAV played through the PFL on
# the offline engine; the screenshots test_gui_itemprops.png and test_gui_cue_editor.png next to
# the binary.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_itemprops ${CMAKE_CURRENT_LIST_DIR}/test_gui_itemprops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_cue_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_itemprops)
  sendalon_use_pch(test_gui_itemprops)
  target_link_libraries(test_gui_itemprops PRIVATE sendalon_program gui_itemprops gui_files gui_prompts gui_forms gui_buttons ${SENDALON_GUI_TEST_LINK}
    ${SENDALON_GUI_ENGINE_LINK}
    Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_itemprops COMMAND test_gui_itemprops)
  set_tests_properties(test_gui_itemprops PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
