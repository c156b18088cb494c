# Report files of a 1,000,000-row play log: the CSV report and GEMA records from rows in memory,
# and the CSV report of a PostgreSQL library's log against psql's \copy of the same columns.
if(TARGET scheduler_reports)
  sendalon_bench(bench_reports
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_reports.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_reports_library.cpp
    LINK sendalon_program_headless
    QT_MAIN
  )
endif()
