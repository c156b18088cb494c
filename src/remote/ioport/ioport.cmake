# Byte-wide access to the machine's I/O ports for scripts (ioperm, inb and outb on x86), with
# one lock per port address around the read-modify-write operations.
sendalon_object_library(remote_ioport
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/io_port.cpp
  DEPENDS sendalon_classes
)
