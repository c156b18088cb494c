# The metadata handler: decoding for metadata, the QMD side file, the custom tag and the tag
# frames written back, album art. TagLib reads and writes the ID3v2 frames and pictures.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SENDALON_TAGLIB REQUIRED IMPORTED_TARGET GLOBAL taglib)

sendalon_object_library(analysis_metadata
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/id3_tag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/metadata_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/side_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/checked_file_bytes.cpp
  DEPENDS PkgConfig::SENDALON_TAGLIB analysis_tags audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio
    sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(analysis_metadata classes_enums_generated)
endif()
