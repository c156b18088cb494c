# List trees and list pages over AutoMix rule lists and action lists of the start-up instance:
# rows kept, moved, inserted and removed as the list changes, one synchronisation per batch,
# selection and focus kept; sorting by a header click and incremental search; selection and
# deletion through the list; check boxes; drag and drop
# inside a tree and between trees; the popup commands; the list configuration pages (Add menu,
# Remove, INI export and import; screenshots next to the binary). The clipboard cases need an X
# server: the same binary runs them under xvfb-run on the xcb platform, reading the clipboard back
# with xclip.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_list_tree ${CMAKE_CURRENT_LIST_DIR}/test_gui_list_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_list_tree_drag.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_list_tree_clipboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_list_tree_sort.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_list_page.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_list_tree)
  sendalon_use_pch(test_gui_list_tree)
  target_link_libraries(test_gui_list_tree PRIVATE sendalon_program gui_config gui_textree classes_clipboard
    ${SENDALON_GUI_TEST_LINK} ${SENDALON_GUI_ENGINE_LINK} Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_list_tree COMMAND test_gui_list_tree --gtest_filter=-ListTreeClipboardTest.*)
  set_tests_properties(test_gui_list_tree PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  add_test(NAME test_gui_list_tree_clipboard
    COMMAND xvfb-run -a $<TARGET_FILE:test_gui_list_tree> --gtest_filter=ListTreeClipboardTest.*)
  # xvfb-run picks its display by the lock files it sees, which races with the other tests'
  # displays starting: it takes turns with them.
  set_tests_properties(test_gui_list_tree_clipboard PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=xcb"
    RESOURCE_LOCK virtual_display)
endif()
