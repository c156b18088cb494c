# The drivers: SQLite (libsqlite3), PostgreSQL (libpq), MySQL/MariaDB (the MariaDB C connector)
# and SQL Server (unixODBC, FreeTDS by default), and CreateSQLConnection choosing among them.
find_package(SQLite3 REQUIRED GLOBAL)
find_package(PostgreSQL REQUIRED GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET GLOBAL libmariadb)
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET GLOBAL odbc)
sendalon_object_library(sql_drivers SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sql_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_sqlite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_pg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_mysql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_mssql.cpp
  DEPENDS SQLite::SQLite3 PostgreSQL::PostgreSQL PkgConfig::MARIADB PkgConfig::ODBC
)
