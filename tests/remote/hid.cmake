# The HID layer, the IO-Warrior remote and the K8055 remote against a stand-in for hidapi, on
# instances made by the program's start-up; read threads and poll threads.
sendalon_test(test_hid_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hid_remote.cpp
  LINK sendalon_program_headless remote_hid remote_serial
  CONCURRENCY
  TIMEOUT 600
)
