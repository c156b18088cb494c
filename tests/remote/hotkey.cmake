# The hotkey remotes on an instance made by the program's start-up: the key table, the settings,
# the local remotes on key events sent to a window of the test, and the system-wide remote on an
# Xvfb of the test's own driven with xdotool.
find_package(X11 REQUIRED)
sendalon_test(test_hotkey_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotkey_remote.cpp
  LINK sendalon_program remote_hotkey X11::X11
  LABELS unit gui
  GUI
  TIMEOUT 600
)
# Virtual displays of tests that overlap can take each other's display: the tests that start one
# take turns.
if(TARGET test_hotkey_remote)
  set_tests_properties(test_hotkey_remote PROPERTIES RESOURCE_LOCK virtual_display)
endif()
