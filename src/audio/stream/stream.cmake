# Audio without a file of its own: internet streams shared per URL, record inputs, the source
# over them, and the stream and live feed items.
sendalon_object_library(audiomodel_stream
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stream_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bass_stream_audio_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stream_items.cpp
  DEPENDS audiomodel_silence audiomodel_source audiomodel_routing audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_stream classes_enums_generated)
endif()
