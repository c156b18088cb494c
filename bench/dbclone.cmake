# A library copied from an SQLite file into PostgreSQL by the program and by pgloader.
sendalon_bench(bench_db_clone SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_db_clone.cpp
  LINK db_clone db_types db_schema sendalon_sql sendalon_classes
  QT_MAIN)
