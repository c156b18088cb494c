# Volume envelopes of items, and the user-data string list items keep their attributes in.
sendalon_object_library(classes_envelope SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_data.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(classes_envelope classes_enums_generated)
endif()
