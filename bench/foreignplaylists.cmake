# Importing a 10,000-line scheduler day log against CPython 3 (python3) applying the same regular
# expression line by line.
if(TARGET sendalon_program_headless)
  sendalon_bench(bench_foreign_playlists
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_foreign_playlists.cpp
    LINK sendalon_program_headless
    QT_MAIN
  )
endif()
