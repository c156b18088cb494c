sendalon_object_library(audio_engine SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/anchor_engine.cpp
)
