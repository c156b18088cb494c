# The encoder's REST routes: its state, listeners, silence and connections, and the stream title.
sendalon_object_library(streaming_rest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_rest_plugin.cpp
  DEPENDS streaming_module streaming_mixer streaming_connection webserver_rest webserver_http classes_json sendalon_app
          sendalon_classes
)
add_dependencies(streaming_rest classes_enums_generated)
