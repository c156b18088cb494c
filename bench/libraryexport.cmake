# The library's CSV export of 100,000 items against sqlite3 -csv dumping the same columns.
if(TARGET scheduler_libraryio)
  sendalon_bench(bench_library_export
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_library_export.cpp
    LINK scheduler_libraryio sendalon_program_headless
    QT_MAIN
  )
endif()
