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
    ${CMAKE_CURRENT_LIST_DIR}/test_device_tsan.cpp
  LINK audio_devices
  LABELS integration
  CONCURRENCY
  TIMEOUT 120
)

# The on-air path end to end: a file decoded ahead by a real-time engine, mixed and played into
# the servers of scripts/services (ALSA through its PulseAudio plugin) on a busy machine.
sendalon_test(test_audio_onair
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_onair.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_device_tsan.cpp
  LINK audio_devices audio_engine audio_decode audio_test_fixtures
  LABELS integration
  CONCURRENCY
  # Its load is its own (busy processes it starts): other tests beside it starved the sound
  # server itself beyond what a station's machine sees.
  SERIAL
  TIMEOUT 180
)
