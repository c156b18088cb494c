# The local caches: the peak-data and album-art files (format, file-date rule, pruning, damaged
# files, two users of one file) and a waveform drawn twice through the factory of the program's
# start-up instance.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_cache ${CMAKE_CURRENT_LIST_DIR}/test_gui_cache.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_cache)
  sendalon_use_pch(test_gui_cache)
  target_link_libraries(test_gui_cache PRIVATE sendalon_program gui_albumart gui_caches gui_waveform ${SENDALON_GUI_TEST_LINK} sendalon_playout
    Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_cache COMMAND test_gui_cache)
  set_tests_properties(test_gui_cache PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# Helper windows: the "Windows" menu's list, kept placement, and the skin editor on a real skin
# file (screenshot test_gui_helperwin_skin_editor.png next to the binary).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_helperwin ${CMAKE_CURRENT_LIST_DIR}/test_gui_helperwin.cpp ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_helperwin)
  sendalon_use_pch(test_gui_helperwin)
  target_link_libraries(test_gui_helperwin PRIVATE sendalon_program gui_helperwin gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_playout
    Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_helperwin COMMAND test_gui_helperwin)
  set_tests_properties(test_gui_helperwin PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
