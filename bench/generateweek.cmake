# A week of one station generated and saved by the generate-playlists action from a 100,000-song
# library with 200 advertising campaigns, on PostgreSQL and SQLite, against a naive scheduler
# picking each song with one SQL statement.
if(TARGET scheduler_actions)
  sendalon_bench(bench_generate_week
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_generate_week.cpp
    LINK sendalon_program_headless
    QT_MAIN
  )
endif()
