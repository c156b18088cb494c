# The device backends: the silent clock, ALSA's null and file plugins and the failure paths need
# no server; PulseAudio and JACK run against the servers of scripts/services.
sendalon_test(test_audio_devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_device_alsa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_device_registry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_device_silent.cpp
  LINK audio_devices
  CONCURRENCY
  TIMEOUT 60
)

sendalon_test(test_audio_devices_services
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_device_jack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_device_pulse.cpp
  LINK audio_devices
  LABELS integration
  CONCURRENCY
  TIMEOUT 120
)
