# A library of 1,000,000 items on SQLite and PostgreSQL: title-word and attribute searches and
# pages of 100 through the library backend, against the same questions in hand-written SQL (the
# filtered search also through the databases' own client libraries).
sendalon_bench(bench_db_library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_db_library.cpp
  LINK dbclient_library db_types db_permissions db_schema db_backend app_auth sendalon_playlist sendalon_app
    sendalon_sql sendalon_classes SQLite::SQLite3 PostgreSQL::PostgreSQL
  QT_MAIN
)
