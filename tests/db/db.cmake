# The music database: request types, permissions, seasons and options; the stored schema and
# the script runner; the backend's dispatcher and routes on SQLite, PostgreSQL and MariaDB; the
# retry rule, a lost connection and the sixteen-thread load on PostgreSQL.
set(SENDALON_DB_TEST_LINK db_types db_permissions db_schema db_backend app_auth sendalon_sql sendalon_classes)
sendalon_test(test_db_types SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_types.cpp
  LINK ${SENDALON_DB_TEST_LINK})
sendalon_test(test_db_schema SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_schema.cpp
  LINK ${SENDALON_DB_TEST_LINK}
  LABELS integration
  TIMEOUT 180)
sendalon_test(test_db_backend SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_backend.cpp
  LINK ${SENDALON_DB_TEST_LINK}
  LABELS integration
  TIMEOUT 300)
sendalon_test(test_db_postgres SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_postgres.cpp
  LINK ${SENDALON_DB_TEST_LINK}
  LABELS integration
  TIMEOUT 180)
