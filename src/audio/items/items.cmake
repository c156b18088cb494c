# The registration of the audio model's item kinds (silence, streams and live feeds,
# containers) with a factory: the program's class provider for them.
sendalon_object_library(audiomodel_items
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_model_classes.cpp
  DEPENDS audiomodel_containers audiomodel_mux audiomodel_stream audiomodel_silence
          sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(audiomodel_items classes_enums_generated)
endif()
