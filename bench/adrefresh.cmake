# The advertising of a day's 24 stored hours refreshed through the access client, against the raw
# GET and PUT of the same hours, on an SQLite library of the program's database connection.
if(TARGET scheduler_advertising)
  sendalon_bench(bench_ad_refresh
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ad_refresh.cpp
    LINK sendalon_program_headless
    QT_MAIN
  )
endif()
