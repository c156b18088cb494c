# The encoder for scripts: its binding units, the Encoder function and its event procedures.
sendalon_object_library(streaming_scripting
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/encoder_script_bindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encoder_script_plugins.cpp
  DEPENDS streaming_connection script_host script_engine audiomodel_dsp sendalon_app sendalon_audio sendalon_classes
)
add_dependencies(streaming_scripting classes_enums_generated)
