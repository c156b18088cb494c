# The music database: request types, permissions, seasons and options; the stored schema and
# the script runner; the backend's dispatcher and routes on SQLite, PostgreSQL and MariaDB; the
# retry rule, a lost connection and the sixteen-thread load on PostgreSQL.
set(SENDALON_DB_TEST_LINK db_types db_permissions db_schema db_backend app_auth sendalon_sql sendalon_classes)
sendalon_test(test_db_types SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_types.cpp
  LINK ${SENDALON_DB_TEST_LINK})
sendalon_test(test_db_schema SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_schema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_upgrade.cpp
  LINK ${SENDALON_DB_TEST_LINK}
  LABELS integration
  TIMEOUT 180)
sendalon_test(test_db_backend SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_backend.cpp
  LINK ${SENDALON_DB_TEST_LINK}
  LABELS integration
  TIMEOUT 300)
sendalon_test(test_db_postgres SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_postgres.cpp
  LINK ${SENDALON_DB_TEST_LINK}
  LABELS integration
  TIMEOUT 180)
# The retry rule against real lock conflicts: a MariaDB deadlock, a SQLite write lock held by
# another connection.
sendalon_test(test_db_conflicts SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_conflicts.cpp
  LINK ${SENDALON_DB_TEST_LINK}
  LABELS integration
  TIMEOUT 300)

# The library over the database (items, lists, searches, folders, item writes, hour playlists,
# the play log and campaigns)
# and the access client with storage paths, the item cache, uploads and the import of files.
set(SENDALON_DBCLIENT_TEST_LINK dbclient_library dbclient_access processing_encoder analysis_peaks analysis_metadata analysis_tags audiomodel_wav
  audiomodel_core ${SENDALON_DB_TEST_LINK} sendalon_playlist sendalon_app sendalon_audio)
# The template routes make their templates with the factory of an instance of the program's
# start-up.
sendalon_test(test_db_library SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_playlistlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_item_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_template_routes.cpp
  LINK sendalon_program sendalon_audiomodel ${SENDALON_DBCLIENT_TEST_LINK}
  LABELS integration
  TIMEOUT 300)
sendalon_test(test_db_access SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_clone_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_kept_connections.cpp
  LINK tools_expand sendalon_fileitems ${SENDALON_DBCLIENT_TEST_LINK}
  LABELS integration
  TIMEOUT 300)
# What the library never loses: the folder tree, exact file names, uploads that end registered
# or leave nothing, items alike on every system, long reads beside writers, storage checks.
sendalon_test(test_db_integrity SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_integrity.cpp
  LINK tools_expand sendalon_fileitems ${SENDALON_DBCLIENT_TEST_LINK}
  LABELS integration
  CONCURRENCY
  TIMEOUT 600)
# Import settings in an instance made by the program's start-up: the levels that apply to a
# folder, the stored form and the import tasks. Each case has a database of its own (a file, or a
# randomly named one on the shared server), so it runs beside other tests.
sendalon_test(test_db_import_settings SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_import_settings.cpp
  LINK sendalon_program
  LABELS integration
  TIMEOUT 300)
sendalon_test(test_db_tools SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_tools.cpp
  LINK ${SENDALON_DBCLIENT_TEST_LINK})
# Playlist files naming library items, in the program's start-up instance whose configured
# database connects at start-up; the instance's database list, its start-up connects and lookups,
# the settings of a music database connection, its play log reports and its playlist cache, and
# import's look-up of a file in the connected libraries; a library's hour played by the program's
# playout rendered offline, logged from the air.
sendalon_test(test_db_playlist_files SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_playlist_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_databases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_database_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_playlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_import_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_playlog_playout.cpp
  LINK sendalon_program audio_test_fixtures sendalon_playlistio sendalon_fileitems sendalon_audiomodel ${SENDALON_DBCLIENT_TEST_LINK}
  LABELS integration
  TIMEOUT 300)
# The logs of outside schedulers and playout systems read against a library on SQLite.
sendalon_test(test_db_foreign_playlists SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_foreign_playlists.cpp
  LINK sendalon_program sendalon_playlistio sendalon_fileitems sendalon_audiomodel ${SENDALON_DBCLIENT_TEST_LINK}
  LABELS integration
  TIMEOUT 300)
sendalon_test(test_db_storage_scan SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_storage_scan.cpp
  LINK sendalon_fileitems ${SENDALON_DBCLIENT_TEST_LINK}
  LABELS integration
  TIMEOUT 300)
# The database objects of the instance's list: the connect thread's retries, its watch and a
# library of another ID refused; the base of databases that lock each library operation.
sendalon_test(test_db_connection SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_auto_locking.cpp
  LINK ${SENDALON_DBCLIENT_TEST_LINK}
  LABELS integration
  CONCURRENCY
  TIMEOUT 300)
# Hour-template assignment: calendar conditions against Python's calendar in a zone whose
# clocks change, the precedence of conditions and seasons, the stored form; entries skipped are
# reported to the system log of an instance made by the program's start-up.
sendalon_test(test_db_assignment SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_assignment.cpp
  LINK sendalon_program dbclient_templates ${SENDALON_DBCLIENT_TEST_LINK})
# Copies of a whole library from one system to another (the source is read on a thread of its
# own while the target is written).
sendalon_test(test_db_clone SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_clone.cpp
  LINK db_clone ${SENDALON_DB_TEST_LINK}
  LABELS integration
  CONCURRENCY
  TIMEOUT 300)
# Templates in an instance made by the program's start-up: the registered hour template kinds,
# the stored XML and JSON forms of hour, music and transition templates (new, changed, earlier
# versions, unknown classes), the timing of hour templates and copies of music templates; the
# hour templates of a version-16 library converted by the schema upgrade (SQLite, PostgreSQL).
sendalon_test(test_db_templates SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_db_templates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_templates_music.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_db_legacy_template.cpp
  LINK sendalon_program
  LABELS integration)
