# The hotkey remotes on instances made by the program's start-up. test_hotkey_remote: the key
# table, the settings and the local remotes on key events sent to a window of the test (the
# studio's entry, which installs the key filter). test_system_hotkeys: the system-wide remote on
# an Xvfb of the test's own driven with xdotool, headless, also under the thread checker (its
# grabs run on a thread of their own).
find_package(X11 REQUIRED)
sendalon_test(test_hotkey_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotkey_remote.cpp
  LINK sendalon_program remote_hotkey
  LABELS unit gui
  GUI
  TIMEOUT 300
)
sendalon_test(test_system_hotkeys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_system_hotkeys.cpp
  LINK sendalon_program_headless remote_hotkey X11::X11
  CONCURRENCY
  TIMEOUT 600
)
# Virtual displays of tests that overlap can take each other's display: the tests that start one
# take turns.
if(TARGET test_system_hotkeys)
  set_tests_properties(test_system_hotkeys PROPERTIES RESOURCE_LOCK virtual_display)
endif()
