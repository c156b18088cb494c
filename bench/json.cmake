# Our JSON reader and writer against RapidJSON and nlohmann::json (header-only, Debian packages).
sendalon_bench(bench_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_json.cpp LINK classes_json)
