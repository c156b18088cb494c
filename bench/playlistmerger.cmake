# The three-way merge of a playlist with a few changes on both sides, per entry.
if(TARGET playlist_tools)
  sendalon_bench(bench_playlist_merger SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_playlist_merger.cpp
    LINK playlist_tools playlist_search playlist_factory playlist_logs playlist_kinds playlist_cue playlist_item playlist_playlist
      app_instance app_syslog app_filemanager app_filecache app_http app_filedata app_auth app_ini app_factory app_remote
      classes_envelope classes_configobj classes_config classes_files classes_lists classes_persist classes_model
      classes_texts classes_enums classes_threads classes_system classes_xml classes_json
    QT_MAIN)
endif()
