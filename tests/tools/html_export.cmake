# The printable HTML pages and the custom text file of a playlist, on the program's start-up
# instance; the pages read back by xmllint, the entity table compared with Python's.
sendalon_test(test_html_export SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_html_export.cpp
  LINK sendalon_program)
