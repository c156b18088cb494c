# A serial line to the command it queues for the remote controller, through the serial port
# manager and remote of an instance made as the program makes it, against socat echoing the same
# lines back over the same pty pair (and a bare reader on a twin pair as the one-hop floor).
if(TARGET remote_serial AND TARGET sendalon_program_headless)
  sendalon_bench(bench_serial QT_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_serial.cpp
    LINK sendalon_program_headless remote_serial)
endif()
