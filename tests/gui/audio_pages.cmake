# The pages of the audio engine and the sound-card families on the program's start-up instance,
# against the test PulseAudio server, the test JACK server and ALSA PCMs of the binary's own
# configuration (screenshots in SENDALON_SCREENSHOT_DIR when it is set).
if(NOT SENDALON_TSAN)
  add_executable(test_gui_audio_pages ${CMAKE_CURRENT_LIST_DIR}/test_gui_audio_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_audio_pages)
  sendalon_use_pch(test_gui_audio_pages)
  target_link_libraries(test_gui_audio_pages PRIVATE sendalon_program gui_audiopages gui_config gui_forms
    ${SENDALON_GUI_TEST_LINK} sendalon_playout Qt6::Test GTest::gtest Qt6::Core Threads::Threads)
  add_test(NAME test_gui_audio_pages COMMAND test_gui_audio_pages)
  set_tests_properties(test_gui_audio_pages PROPERTIES LABELS "gui;integration" TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
