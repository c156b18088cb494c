# The in-process SQL backend: the request frame, the database's user store with its built-in
# administrator, the dispatcher with its route table and the routes built so far.
sendalon_object_library(db_backend SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes_storage.cpp
  DEPENDS sendalon_sql
)
