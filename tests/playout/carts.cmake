# Carts: stored forms of carts and triggers, the page file and the legacy cart set on the
# program's start-up instance; the cart player on the offline engine (background load, outputs by
# on-air mode, cart commands and VOLUME forms, trigger conditions, release during a load).
set(SENDALON_PLAYOUT_CARTS_TEST_LINK playout_carts playlist_factory playlist_logs playlist_kinds playlist_cue
    playlist_playlist playlist_item ${SENDALON_PLAYOUT_PLAYERS_TEST_LINK})

sendalon_test(test_cart_items
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cart_items.cpp
  LINK sendalon_program ${SENDALON_PLAYOUT_CARTS_TEST_LINK}
)

sendalon_test(test_cart_player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cart_player.cpp
  LINK sendalon_program_headless ${SENDALON_PLAYOUT_CARTS_TEST_LINK}
  CONCURRENCY
)
