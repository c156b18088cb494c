# File encoding: the encoder settings, the command-line encoders run as processes fed with PCM,
# WAV written by us, whole-file and live encodes.
sendalon_object_library(processing_encoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/file_encoder_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_encoder_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_encoder.cpp
  DEPENDS analysis_peaks audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(processing_encoder classes_enums_generated)
endif()
