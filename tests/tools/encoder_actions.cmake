# The streaming encoder's actions on a real instance with the real encoder.
sendalon_test(test_encoder_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_encoder_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../streaming/streaming_test_bed.cpp
  LINK sendalon_program tools_actions tools_itemops tools_expand sendalon_streaming sendalon_audiomodel sendalon_fileitems playlist_factory
    sendalon_playlist sendalon_app sendalon_classes
  TIMEOUT 300)
