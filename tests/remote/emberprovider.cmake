# The Ember+ provider remote on a started instance, reached by our consumer engine over loopback
# TCP.
sendalon_test(test_emberplus_provider_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_emberplus_provider_remote.cpp
  LINK sendalon_program_headless remote_emberprovider sendalon_emberplus ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
