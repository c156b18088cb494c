# Scheduled events on the program's start-up instance with the station clock set by the test:
# patterns, the list's choice, both daylight-saving changes in Europe/Berlin, the ".qve" file, and
# the execute thread with the time correction.
sendalon_test(test_playout_events
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_events.cpp
  LINK sendalon_program_headless playout_events playlist_item app_instance app_syslog app_filemanager app_filecache app_http
       app_filedata app_auth app_ini app_factory app_remote classes_envelope classes_configobj classes_config
       classes_files
  CONCURRENCY
)

# What the list's owner does with it on the program's start-up instance: running announced events
# (the program's action list) under their conditions, loading and saving the list's file; the
# thread's announcement carried out by an owner on its own queue.
sendalon_test(test_playout_event_runner
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_event_runner.cpp
  LINK sendalon_program_headless tools_actions playout_events playlist_factory playlist_logs playlist_kinds playlist_cue
       playlist_playlist playlist_item app_instance app_syslog app_filemanager app_filecache app_http app_filedata
       app_auth app_ini app_factory app_remote classes_envelope classes_configobj classes_config classes_files
  CONCURRENCY
)
