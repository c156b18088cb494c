# The user, group and token store: the auth_* tables on SQLite through libsqlite3, passwords,
# tokens from OpenSSL's generator, the token endpoint and HTTP request authentication.
find_package(SQLite3 REQUIRED GLOBAL)
find_package(OpenSSL REQUIRED COMPONENTS Crypto GLOBAL)
sendalon_object_library(app_auth SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/auth_sql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_auth.cpp
  DEPENDS SQLite::SQLite3 OpenSSL::Crypto
)
