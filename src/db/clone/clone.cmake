# Copying a whole music database into a new one on any system.
sendalon_object_library(db_clone SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_clone.cpp
  DEPENDS db_schema sendalon_sql
)
