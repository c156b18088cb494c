# The SAS TCP remote: a flood of GPI event frames over loopback TCP to the commands it queues,
# against a bare POSIX socket reader that frames the same bytes.
if(TARGET remote_sas AND TARGET sendalon_program_headless)
  sendalon_bench(bench_sas QT_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sas.cpp
    LINK sendalon_program_headless remote_sas)
endif()
