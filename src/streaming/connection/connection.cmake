# The connection base and list, the PCM hand-over from the mix, the outside encoder process and
# the command-line encoder connections' settings.
sendalon_object_library(streaming_connection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/encoder_connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encoder_connection_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pcm_tap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encoder_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bassenc_connection.cpp
  DEPENDS audiomodel_dsp audiomodel_output audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
add_dependencies(streaming_connection classes_enums_generated)
