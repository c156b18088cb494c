# The joystick remote on SDL2's virtual joysticks (the real SDL code path; this machine has no
# /dev/uinput for kernel-level pads): controller IDs, the remote made by the program's start-up
# from its section, presses and releases against the commands run, and a pad unplugged and
# plugged back.
sendalon_test(test_joystick_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_joystick_remote.cpp
  LINK sendalon_program_headless remote_joystick sendalon_sdl2_libs ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 300
)
