# The engine core: channels, mixers, syncs, DSP, split and tempo streams, device output, and
# the toolbox that the sources and devices share.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SENDALON_SOUNDTOUCH REQUIRED IMPORTED_TARGET soundtouch)
pkg_check_modules(SENDALON_SOXR REQUIRED IMPORTED_TARGET soxr)

sendalon_object_library(audio_engine SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callback_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_resampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixer_matrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tempo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_toolbox.cpp
  DEPENDS PkgConfig::SENDALON_SOUNDTOUCH PkgConfig::SENDALON_SOXR
)
