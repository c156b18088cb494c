# The DHD console remote: a flood of console logics over loopback TCP to the commands it queues,
# against a bare POSIX socket reader that frames the same packets; five remotes with full logic
# maps loaded from their sections, against reading those sections through the store alone.
if(TARGET remote_dhd AND TARGET sendalon_program_headless)
  sendalon_bench(bench_dhd QT_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_dhd.cpp
    LINK sendalon_program_headless remote_dhd)
endif()
