# The MIDI module and remote on JACK MIDI of the test JACK server, on a started instance; the
# test's own JACK client plays the controller.
sendalon_test(test_midi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_midi.cpp
  LINK sendalon_program_headless remote_midi sendalon_sound_system_libs
  CONCURRENCY
  # Its burst case loads every core with busy threads of its own and floods the JACK server: a
  # JACK test beside it (the ASIO family's tone test) hung in libjack's client close while the
  # server was starved beyond what a station's machine sees.
  SERIAL
  TIMEOUT 600
)
# The MIDI tests list and open the JACK server's MIDI ports by their place in its list: one
# test's JACK clients coming and going would move the other's ports while it opens them.
set_tests_properties(test_midi PROPERTIES RESOURCE_LOCK jack_midi)
