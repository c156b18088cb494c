# 10,000 item starts through the now-playing outputs (line log file, HTTP POST, SQLite table) at
# once, with and without a stalled mail server beside them, against a curl process posting the
# same bodies to the same recording server, each on a connection of its own.
sendalon_bench(bench_nowplaying
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_nowplaying.cpp
  LINK sendalon_program_headless
  QT_MAIN
)
target_compile_definitions(bench_nowplaying PRIVATE SENDALON_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
