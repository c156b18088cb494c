# The MIDI remote's dialog, offscreen, on MIDI remotes the program's start-up made, with the MIDI
# module on JACK MIDI of the test JACK server (the test's own JACK client plays the controllers).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_midi_remote_form ${CMAKE_CURRENT_LIST_DIR}/test_gui_midi_remote_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_midi_remote_form)
  sendalon_use_pch(test_gui_midi_remote_form)
  target_link_libraries(test_gui_midi_remote_form PRIVATE sendalon_program gui_remoteforms gui_listpages gui_config
    gui_forms ${SENDALON_GUI_TEST_LINK} sendalon_remote sendalon_playout remote_midi sendalon_sound_system_libs
    Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_midi_remote_form COMMAND test_gui_midi_remote_form)
  # Kept apart from the other MIDI test on the same JACK server (tests/remote/midi.cmake).
  set_tests_properties(test_gui_midi_remote_form PROPERTIES LABELS "gui" TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RESOURCE_LOCK jack_midi)
endif()
