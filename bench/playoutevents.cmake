# The next execution of a scheduled event: a typical pattern and one that never matches.
sendalon_bench(bench_playout_events SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_playout_events.cpp
  LINK playout_events playlist_item app_instance app_syslog app_filemanager app_filecache app_http app_filedata app_auth
    app_ini app_factory app_remote classes_envelope classes_configobj classes_config classes_files
  QT_MAIN)
