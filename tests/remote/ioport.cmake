# I/O port access on a port layer of the test's own (real ports need an x86 machine and the raw
# I/O privilege): the combined writes, concurrent writers of one address losing nothing, and
# the machine's ports refused without the privilege.
sendalon_test(test_io_port
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_io_port.cpp
  LINK remote_ioport
  CONCURRENCY
)
