# The rights of one database user, also the permission vocabulary of the user store.
sendalon_object_library(db_permissions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_permissions.cpp
  DEPENDS sendalon_sql
)
