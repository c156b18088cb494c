# The RPC command between two instances (the second a child process of the same binary), its
# round trip at p50 and p99 against curl posting the same command to "/execute" in the same run.
# Its own main: the binary is also the second instance.
if(TARGET remote_rest AND TARGET sendalon_program_headless)
  sendalon_bench(bench_rpc SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_rpc.cpp
    LINK sendalon_program_headless remote_rest Qt6::Core)
endif()
