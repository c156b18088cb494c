# Report files of a 1,000,000-row play log: the CSV report and GEMA records.
if(TARGET scheduler_reports)
  sendalon_bench(bench_reports
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_reports.cpp
    LINK sendalon_program_headless
    QT_MAIN
  )
endif()
