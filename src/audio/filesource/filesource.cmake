# The sources that follow an item's cue positions (markers, loops, fade-in, envelope, tempo,
# cue mode) and the file sources over local files, addresses and file data.
sendalon_object_library(audiomodel_filesource
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/growing_file_decoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_bass_cueable_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_file_audio_source.cpp
  DEPENDS audiomodel_source audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_filesource classes_enums_generated)
endif()
