# The template model (hour templates, their item kinds with their stored forms, the timing each
# hour template computes for its items; music templates with their blocks and transition rules)
# and the assignment of templates to the hours of a station.
sendalon_object_library(dbclient_templates SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_template_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_transition_rule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_music_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template_assignment.cpp
  DEPENDS sendalon_db sendalon_playlist sendalon_app sendalon_sql sendalon_classes
)
