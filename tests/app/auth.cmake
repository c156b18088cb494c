# The user store: schema, passwords, tokens, the token endpoint and request authentication,
# and checks from several threads at once.
sendalon_test(test_user_store SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_user_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_http_auth.cpp
  LINK app_auth classes_json
  CONCURRENCY
  TIMEOUT 60)


# The administration of users, groups and tokens over the store, also while the store serves
# other threads.
sendalon_test(test_user_admin SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_user_admin.cpp
  LINK app_auth
  CONCURRENCY
  TIMEOUT 120)
