# The Ember+ consumer remotes against our provider engine over loopback TCP, on a started
# instance with a playback control on the offline engine.
sendalon_test(test_emberplus_remotes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emberplus_remotes.cpp
  LINK sendalon_program_headless remote_emberplus sendalon_emberplus ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
