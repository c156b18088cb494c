# The playlist: item metadata, the timing pass with fixed times, the playlist itself.
set(SENDALON_PLAYLIST_TEST_LINK playlist_playlist classes_lists classes_persist classes_model classes_texts
  classes_enums classes_threads classes_system classes_xml classes_json classes_files)

sendalon_test(test_item_metadata SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_item_metadata.cpp
  LINK ${SENDALON_PLAYLIST_TEST_LINK})

sendalon_test(test_playlist_timing SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_playlist_timing.cpp
  LINK ${SENDALON_PLAYLIST_TEST_LINK})

# With real items: the cueable item (group playlist_cue) stands on the item base.
if(TARGET playlist_cue AND TARGET playlist_item)
  sendalon_test(test_playlist SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_playlist.cpp
    LINK playlist_kinds playlist_cue playlist_item classes_envelope ${SENDALON_PLAYLIST_TEST_LINK}
    CONCURRENCY)
endif()

# AutoMix with the ramp overlay from its configuration, the error check and dynamic content,
# on the program's start-up instance.
set(SENDALON_PLAYLIST_INSTANCE_LINK
  app_instance app_syslog app_filemanager app_filecache app_http app_filedata app_auth app_ini app_factory app_remote
  classes_envelope classes_configobj classes_config classes_files)
if(TARGET playlist_tools)
  sendalon_test(test_playlist_maintenance SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_playlist_maintenance.cpp
    LINK sendalon_program playlist_tools playlist_search playlist_factory playlist_logs playlist_kinds playlist_cue playlist_item ${SENDALON_PLAYLIST_TEST_LINK} ${SENDALON_PLAYLIST_INSTANCE_LINK})
endif()

# Item search queries, standard attributes and the file storage base; the playlist import
# settings.
if(TARGET playlist_search)
  sendalon_test(test_item_search SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_item_search.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_playlist_import_settings.cpp
    LINK sendalon_program playlist_search playlist_factory playlist_logs playlist_kinds playlist_cue playlist_item ${SENDALON_PLAYLIST_TEST_LINK}
      ${SENDALON_PLAYLIST_INSTANCE_LINK})
endif()
