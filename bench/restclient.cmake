# The REST client: 10,000 small GETs over one kept-alive connection to the REST remote of an
# instance made by the program's start-up, against curl fetching the same URLs in one process.
sendalon_bench(bench_rest_client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_rest_client.cpp
  LINK sendalon_program_headless remote_rest
  QT_MAIN
)
