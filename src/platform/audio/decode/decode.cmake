# Decoding: files, readers and internet streams through FFmpeg, with exact lengths and
# sample-exact seeking; ICY metadata and playlist URLs of internet radio.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SENDALON_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libswresample libavutil)

sendalon_object_library(audio_decode SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_samples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icy_metadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_url.cpp
  DEPENDS PkgConfig::SENDALON_FFMPEG
)
