# The SQL layer: statement text preprocessing per system, connection strings, and the same
# connection, statement and result tests on SQLite and on the PostgreSQL and MariaDB servers
# that scripts/test starts.
sendalon_test(test_sql_text SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sql_text.cpp
  LINK sendalon_sql)
sendalon_test(test_sql_layer SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sql_layer.cpp
  LINK sendalon_sql
  LABELS integration
  TIMEOUT 120)
