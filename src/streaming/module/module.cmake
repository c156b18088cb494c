# The encoder module: routing nodes, the encoder, its virtual devices, connection kinds and
# script plug-ins.
sendalon_object_library(streaming_module
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_module.cpp
  DEPENDS streaming_scripting streaming_mixer streaming_cast streaming_record streaming_connection audiomodel_routing audiomodel_input
          audiomodel_output audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
add_dependencies(streaming_module classes_enums_generated)
