# The sound-processing page of the devices' chains, offscreen on the program's start-up instance:
# with the offline engine (devices, chains, adding an LV2 plug-in, saving), and on PulseAudio null
# sinks (scripts/services/pulseaudio.sh), where a plug-in added through the page changes what the
# sink's monitor records; that one runs alone.
if(NOT SENDALON_TSAN)
  set(SENDALON_GUI_DSP_PAGES_LINK sendalon_program gui_dsppages gui_processing gui_config gui_forms ${SENDALON_GUI_TEST_LINK}
    processing_external sendalon_processing audiomodel_dsp audiomodel_core sendalon_playout sendalon_audio Qt6::Test
    GTest::gtest Qt6::Core Threads::Threads)
  add_executable(test_gui_dsp_pages ${CMAKE_CURRENT_LIST_DIR}/test_gui_dsp_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_dsp_pages)
  sendalon_use_pch(test_gui_dsp_pages)
  target_link_libraries(test_gui_dsp_pages PRIVATE ${SENDALON_GUI_DSP_PAGES_LINK})
  add_test(NAME test_gui_dsp_pages COMMAND test_gui_dsp_pages)
  set_tests_properties(test_gui_dsp_pages PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  add_executable(test_gui_dsp_pages_pulse ${CMAKE_CURRENT_LIST_DIR}/test_gui_dsp_pages_pulse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_gui_grid_main.cpp)
  sendalon_target_defaults(test_gui_dsp_pages_pulse)
  sendalon_use_pch(test_gui_dsp_pages_pulse)
  target_link_libraries(test_gui_dsp_pages_pulse PRIVATE ${SENDALON_GUI_DSP_PAGES_LINK})
  add_test(NAME test_gui_dsp_pages_pulse COMMAND test_gui_dsp_pages_pulse)
  set_tests_properties(test_gui_dsp_pages_pulse PROPERTIES LABELS "gui;integration" TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
