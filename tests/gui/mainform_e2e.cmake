# The real studio program on a virtual display, driven with clicks and keys from outside, playing
# to a PulseAudio null sink of the test services (scripts/services/pulseaudio.sh); the screenshot
# test_gui_studio_e2e.png next to the binary. Alone on the machine, as the other real-time tests.
if(NOT SENDALON_TSAN)
  sendalon_test(test_gui_studio_e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_studio_e2e.cpp
    LINK sendalon_audio Qt6::Core
    LABELS integration gui
    SERIAL
    TIMEOUT 600
  )
  target_compile_definitions(test_gui_studio_e2e PRIVATE SENDALON_PROGRAM="$<TARGET_FILE:sendalon>")
  add_dependencies(test_gui_studio_e2e sendalon)
  set_tests_properties(test_gui_studio_e2e PROPERTIES RESOURCE_LOCK virtual_display)
endif()
