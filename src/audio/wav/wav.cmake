# Audio in memory or generated, handed to decoders as WAV files, and file data read as a stream.
sendalon_object_library(audiomodel_wav
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/virtual_wav_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/silence_file_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_data_stream.cpp
  DEPENDS audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_wav classes_enums_generated)
endif()
