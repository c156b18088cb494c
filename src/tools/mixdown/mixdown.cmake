# Playlist mixdown: a playlist rendered through the multiplexer into one encoded file with its
# cue sheet, on the caller's thread or a worker of its own; the mixdown module.
sendalon_object_library(tools_mixdown SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mixdown.cpp
  DEPENDS audiomodel_mux audiomodel_wav audiomodel_dsp audiomodel_output playlistio_formats processing_encoder classes_enums classes_model)
if(TARGET classes_enums_generated)
  add_dependencies(tools_mixdown classes_enums_generated)
endif()
