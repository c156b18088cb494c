# Scheduled events on a real instance with the station clock set by the test: patterns, the
# list's choice, both daylight-saving changes in Europe/Berlin, the ".qve" file, and the execute
# thread with the time correction.
sendalon_test(test_playout_events
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_playout_events.cpp
  LINK playout_events playlist_item app_instance app_syslog app_filemanager app_filecache app_http app_filedata app_auth
       app_ini app_factory app_remote classes_envelope classes_configobj classes_config classes_files
  CONCURRENCY
)
