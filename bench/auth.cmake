# The cost of a refused check for an unknown user against a wrong password (they must match).
sendalon_bench(bench_user_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_user_store.cpp
  LINK app_auth classes_json)
