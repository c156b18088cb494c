# The variable language over a playlist of dummy, cueable and file items on a real instance.
sendalon_test(test_expand_variables SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_expand_variables.cpp
  LINK sendalon_program tools_expand sendalon_fileitems playlist_factory sendalon_playlist sendalon_app sendalon_classes)

# The item, engine and factory operations.
sendalon_test(test_item_tools SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_item_tools.cpp
  LINK sendalon_program tools_itemops tools_expand sendalon_fileitems playlist_factory sendalon_playlist sendalon_app sendalon_classes)

# AutoMix and the error check over generated audio files, on the program's start-up instance.
sendalon_test(test_file_playlist_maintenance SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_file_playlist_maintenance.cpp
  LINK sendalon_program tools_expand sendalon_fileitems sendalon_analysis sendalon_audiomodel sendalon_playlist sendalon_app
    sendalon_audio sendalon_classes)

# The variable language where the station uses it, on an instance made by the program's start-up:
# the automatic file container, stream addresses, the now-playing line log. It checks texts, not
# sound, on folders and a stream server of its own, so it runs beside other tests.
sendalon_test(test_expand_everywhere SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_expand_everywhere.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/audio/test_stream_server.cpp
  LINK sendalon_program
  LABELS integration
  TIMEOUT 300)

# The items after the one on air, gathered on another thread from a playlist that plays on an
# instance made by the program's start-up. Not run under the thread checker yet: the program's
# start-up and engine paths it plays on still give reports of their own there. It plays into a
# null sink of its own (named by its process) and checks the items gathered, not the sound, so it
# runs beside other tests.
sendalon_test(test_following_items SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_following_items.cpp
  LINK sendalon_program
  LABELS integration
  TIMEOUT 300)
