# From "play" to the first sample at a sound-server device, through the sound-server family of
# the audio model and, as its peer, through a bare engine channel. The PulseAudio cases need the
# service (scripts/services/pulseaudio.sh) and skip without it; the JACK cases (the port-group
# family and its bare peer) start dummy-driver servers of their own and need jackd.
sendalon_bench(bench_audio_latency
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_audio_latency.cpp
  LINK audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_filesource audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
    sendalon_playlist sendalon_app sendalon_audio sendalon_classes
  QT_MAIN
)
