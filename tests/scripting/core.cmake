# The core function library as tables of small scripts run by the program's script host on the
# program's instance with its playout engine on the offline audio engine.
sendalon_test(test_scripting_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_core_library.cpp ${PROJECT_SOURCE_DIR}/tests/app/http_fixture.cpp
  LINK sendalon_program_headless sendalon_scripting script_host script_library script_engine script_lang
    playout_engine playout_cartwall playout_carts playout_events playout_control playout_players playout_sources
    playout_fader playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_playlist playlist_item
    audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
    audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav
    audiomodel_core playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db
  TIMEOUT 300
)
if(TARGET test_scripting_core)
  target_compile_definitions(test_scripting_core PRIVATE SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
endif()
# Scripts reaching the machine's devices through the core functions on an instance made by the
# program's start-up: a serial port opened with ComPort on a socat pty pair and its bytes in
# ONSERIALDATA; the sound card mixers through MixerCount and Mixer under the test's own ALSA
# configuration (a control that does not exist, a null sink of the test sound server).
sendalon_test(test_scripting_devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_script_devices.cpp
  LINK sendalon_program_headless sendalon_scripting script_host script_library script_engine script_lang
    remote_serial audiomodel_cardmixer
  TIMEOUT 300
)
