# The item properties dialog over a real instance: registered pages in their order, the clone
# edited in the cue marker list and copied back only by OK, the cue data list, the Extra PFL
# lookup by item; the cue editor page on a generated WAV played through the PFL on the offline
# engine; the screenshots test_gui_itemprops.png and test_gui_cue_editor.png next to the binary.
if(NOT SENDALON_TSAN)
  add_executable(test_gui_itemprops ${CMAKE_CURRENT_LIST_DIR}/test_gui_itemprops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_cue_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_itemprops)
  sendalon_use_pch(test_gui_itemprops)
  target_link_libraries(test_gui_itemprops PRIVATE gui_itemprops gui_files gui_prompts gui_forms gui_buttons ${SENDALON_GUI_TEST_LINK}
    playout_engine playout_control playout_players playout_sources playout_fader playlist_factory playlist_logs
    playlist_outputs playlist_kinds playlist_playlist playlist_item audiomodel_mux audiomodel_silence audiomodel_module
    audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing audiomodel_input audiomodel_output
    audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav audiomodel_core playout_content
    sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db sendalon_playout
    Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_itemprops COMMAND test_gui_itemprops)
  set_tests_properties(test_gui_itemprops PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
