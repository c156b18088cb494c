# Background scripts against C++ doing the same job on an instance made by the program's start-up:
# a player-start message to the script's event procedure against a C++ observer on a thread of its
# own, and a script's REST handler against the REST remote's own status route, measured by wrk.
sendalon_bench(bench_scripting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_scripting.cpp
  LINK sendalon_program_headless
  QT_MAIN
)
