# The factory with the playlist classes: playlists, ticket lists and items from their stored
# forms, the dummy item, and the track marker's type from the instance's factory. The logger
# group carries the instance's logger maker, so the instance's groups come along.
sendalon_test(test_playlist_factory SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_playlist_factory.cpp
  LINK playlist_factory playlist_kinds playlist_playlist playlist_cue playlist_item playlist_logs
    app_instance app_syslog app_filemanager app_filecache app_http app_filedata app_auth app_ini app_factory app_remote
    classes_envelope classes_configobj classes_logic classes_lists classes_persist classes_model classes_files classes_config
    classes_texts classes_xml classes_json classes_enums classes_threads classes_system)
