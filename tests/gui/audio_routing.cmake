# The "Audio Routing" page and the device pickers, offscreen on the program's start-up instance
# (offline devices); and the pickers' test tone and input meter on null sinks of the test
# PulseAudio server (screenshots in the working folder or SENDALON_SCREENSHOT_DIR).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_audio_routing ${CMAKE_CURRENT_LIST_DIR}/test_gui_audio_routing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_audio_routing)
  sendalon_use_pch(test_gui_audio_routing)
  target_link_libraries(test_gui_audio_routing PRIVATE sendalon_program gui_audiorouting gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_audio_routing COMMAND test_gui_audio_routing)
  set_tests_properties(test_gui_audio_routing PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  add_executable(test_gui_audio_routing_pulse ${CMAKE_CURRENT_LIST_DIR}/test_gui_audio_routing_pulse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_audio_routing_pulse)
  sendalon_use_pch(test_gui_audio_routing_pulse)
  target_link_libraries(test_gui_audio_routing_pulse PRIVATE sendalon_program gui_audiorouting gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_audio_routing_pulse COMMAND test_gui_audio_routing_pulse)
  set_tests_properties(test_gui_audio_routing_pulse PROPERTIES LABELS "gui;integration" TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
