# The voice-tracking modules on instances made by the program's start-up.
sendalon_test(test_vt_module
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_vt_module.cpp
  LINK sendalon_program_headless remote_vt remote_base remote_dhd playout_vt
  CONCURRENCY
  TIMEOUT 300
)
