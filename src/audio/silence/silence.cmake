# Sources that keep time without audio (silence, and the slave clock around another source),
# the silence items, and the sine and pink noise generators of the "sine:" and "pink:" URLs.
sendalon_object_library(audiomodel_silence
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/silence_clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/silence_audio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/silence_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/infinite_silence_playlist_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_generator_stream_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/silence_classes.cpp
  DEPENDS audiomodel_filesource audiomodel_source audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_silence classes_enums_generated)
endif()
