# The serial ports and the serial remote on an instance made by the program's start-up, over
# socat pseudo-terminal pairs: names and devices, line settings (stty), byte streams against
# the commands run, the line limit, shared ports and sends.
sendalon_test(test_serial_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_serial_remote.cpp
  LINK sendalon_program_headless remote_serial ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
