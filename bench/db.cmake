# What the request dispatcher adds to a query: the same station list read through a backend
# request and directly through the SQL layer, on an SQLite file.
sendalon_bench(bench_db_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_db_requests.cpp
  LINK db_types db_permissions db_schema db_backend app_auth sendalon_sql sendalon_classes)
