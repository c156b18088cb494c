# The LWCP family: the argument parser as a table of lines and their typed results or refusals.
sendalon_test(test_lwcp_parser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lwcp_parser.cpp
  LINK sendalon_program_headless remote_lwcp
)
