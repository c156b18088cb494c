# The template model (hour templates, their item kinds with their stored forms, the timing each
# hour template computes for its items; music templates with their blocks and transition rules),
# the assignment of templates to the hours of a station, and the conversion of the hour
# templates of libraries older than version 17 for the schema upgrade.
sendalon_object_library(dbclient_templates SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_template_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_transition_rule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_music_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template_assignment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_template.cpp
  DEPENDS sendalon_db sendalon_playlist sendalon_app sendalon_sql sendalon_classes
)
