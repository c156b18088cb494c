# The WheatNet-IP mixer remote: a flood of input events over loopback TCP to the commands it
# queues, against a bare POSIX socket reader that frames the same lines.
if(TARGET remote_wheatstone AND TARGET sendalon_program_headless)
  sendalon_bench(bench_wheatnet QT_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_wheatnet.cpp
    LINK sendalon_program_headless remote_wheatstone)
endif()
