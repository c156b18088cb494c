# The fader laws: console fader values and positions as levels in dB.
sendalon_object_library(playout_fader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fader_law.cpp
  DEPENDS sendalon_classes
)
