sendalon_object_library(audio_devices SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/anchor_devices.cpp
)
