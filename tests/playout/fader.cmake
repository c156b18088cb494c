# The fader laws.
sendalon_test(test_playout_fader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_fader.cpp
  LINK playout_fader
)
