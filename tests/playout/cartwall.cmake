# The cartwall on the offline engine, headless: the module's routing nodes and command list, the
# page control (carts on the grid, numbering, moving, NEXT sequences, selection, triggers, modified
# detection), the controller (on-air mode, pages, the CARTWALL commands, the page-list file) and
# the engine that owns it.
set(SENDALON_PLAYOUT_CARTWALL_TEST_LINK playout_cartwall ${SENDALON_PLAYOUT_CARTS_TEST_LINK} sendalon_fileitems)

sendalon_test(test_cartwall_page
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cartwall_page.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_CARTWALL_TEST_LINK}
  CONCURRENCY
)

sendalon_test(test_cartwall_control
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cartwall_control.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_CARTWALL_TEST_LINK}
  CONCURRENCY
)

sendalon_test(test_cartwall_module
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cartwall_module.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_ENGINE_TEST_LINK} ${SENDALON_PLAYOUT_CARTS_TEST_LINK}
  CONCURRENCY
)
