# Stream data, stream sources and the stream and live feed items: the tests' own ICY server,
# a real Icecast server (scripts/services/icecast.sh, fed by ffmpeg), generators rendered
# offline, and live feeds over the no-audio input of the real audio module.
sendalon_test(test_audio_stream
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_stream.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/audio/test_stream_server.cpp
  LINK audiomodel_stream audiomodel_containers audiomodel_mux audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical
       audiomodel_routing audiomodel_input audiomodel_output audiomodel_filesource audiomodel_dsp audiomodel_source
       audiomodel_wav audiomodel_core audio_test_fixtures sendalon_program
  LABELS integration
  TIMEOUT 300
  CONCURRENCY
)
