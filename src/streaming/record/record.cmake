# Aircheck files with cue sheets, and the extra local audio output.
sendalon_object_library(streaming_record
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aircheck_connection.cpp
  DEPENDS streaming_connection processing_encoder audiomodel_output audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
add_dependencies(streaming_record classes_enums_generated)
