# Our Ember+ codec against byte vectors written from its documented layout, round trips, broken
# input, and the Glow tree.
sendalon_test(test_emberplus_codec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_ember_codec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_glow_tree.cpp
  LINK emberplus_codec emberplus_tree
  TIMEOUT 60
)

# The consumer engine against a small provider of the test's own, on an injected clock.
sendalon_test(test_emberplus_consumer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ember_consumer.cpp
  LINK emberplus_codec emberplus_tree emberplus_consumer classes_system
  TIMEOUT 60
)

# The consumer's lock with a transport, a writer and the silence checks on three threads; also
# runs under ThreadSanitizer.
sendalon_test(test_emberplus_consumer_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ember_consumer_threads.cpp
  LINK emberplus_codec emberplus_tree emberplus_consumer classes_system
  CONCURRENCY
  TIMEOUT 60
)

# Our provider engine against our consumer engine over byte queues, on an injected clock.
sendalon_test(test_emberplus_provider
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ember_provider.cpp
  LINK emberplus_codec emberplus_tree emberplus_consumer emberplus_provider classes_system
  TIMEOUT 60
)
