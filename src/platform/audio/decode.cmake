sendalon_object_library(audio_decode SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/anchor_decode.cpp
)
