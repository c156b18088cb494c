# The streaming encoder: inputs, mixer chain, busses, ducking, silence, commands.
sendalon_object_library(streaming_mixer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/streaming_encoder.cpp
  DEPENDS streaming_connection audiomodel_dsp audiomodel_routing audiomodel_input audiomodel_output audiomodel_core sendalon_playlist sendalon_app
          sendalon_audio sendalon_classes
)
add_dependencies(streaming_mixer classes_enums_generated)
