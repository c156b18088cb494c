# The hour template model (templates, their item kinds with their stored forms, the timing each
# template computes for its items).
sendalon_object_library(dbclient_templates SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_template_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_template.cpp
  DEPENDS sendalon_db sendalon_playlist sendalon_app sendalon_sql sendalon_classes
)
