# The Ember+ consumer remotes against our provider engine over loopback TCP, on a started
# instance with a playback control on the offline engine.
sendalon_test(test_emberplus_remotes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emberplus_remotes.cpp
  LINK sendalon_program_headless remote_emberplus sendalon_emberplus ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)

# Scripts reach the Ember+ consumer remotes through the module's script plug-in, against our
# provider remote over loopback TCP.
sendalon_test(test_emberplus_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emberplus_script.cpp
  LINK sendalon_program_headless remote_emberplus remote_scripting sendalon_emberplus ${SENDALON_REMOTE_TCP_TEST_LINK}
  TIMEOUT 600
)
