# A MIDI message to the command it queues for the remote controller, through the MIDI module and
# remote of an instance made as the program makes it, against a bare RtMidi input on the same
# JACK MIDI port (the JACK test server).
if(TARGET remote_midi AND TARGET sendalon_program_headless)
  sendalon_bench(bench_midi QT_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_midi.cpp
    LINK sendalon_program_headless remote_midi sendalon_rtmidi_libs sendalon_sound_system_libs)
endif()
