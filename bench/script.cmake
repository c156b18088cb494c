# The script engine against CPython 3 (python3, scripts/deps/script.txt) on the same programs.
sendalon_bench(bench_script SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_script.cpp
  LINK script_library script_engine script_lang QT_MAIN)
