# Actions and action lists, user-defined commands and the actions marker on a real instance.
sendalon_test(test_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_actions.cpp
  LINK tools_actions tools_itemops tools_expand sendalon_fileitems playlist_factory sendalon_playlist sendalon_app
    sendalon_classes
  CONCURRENCY
  TIMEOUT 120)
