# The user, group and token store: the auth_* tables through the SQL layer (a local SQLite file
# by default), passwords, tokens from OpenSSL's generator, the token endpoint and HTTP request
# authentication; the administration of users, groups and tokens.
find_package(OpenSSL REQUIRED COMPONENTS Crypto GLOBAL)
sendalon_object_library(app_auth SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/user_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_admin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_throttle.cpp
  DEPENDS sendalon_sql OpenSSL::Crypto
)
