# The schema upgrade of a generated version-16 SQLite library by the program and by sqlite3
# running the same steps as one script.
sendalon_bench(bench_db_upgrade SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_db_upgrade.cpp
  LINK db_types db_schema sendalon_sql sendalon_classes
  QT_MAIN)
