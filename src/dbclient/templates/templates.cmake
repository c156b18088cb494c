# The hour template model (templates, their item kinds with their stored forms, the timing each
# template computes for its items) and the assignment of templates to the hours of a station.
sendalon_object_library(dbclient_templates SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_template_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template_assignment.cpp
  DEPENDS sendalon_db sendalon_playlist sendalon_app sendalon_sql sendalon_classes
)
