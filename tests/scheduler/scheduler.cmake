# The music scheduler: the identity of artists and titles and the selection settings as tables;
# the usage history read back from stored hours, the settings of the database and of each
# folder and the folder contents in their orders, on SQLite, PostgreSQL and MariaDB; the pick of
# one item from a folder on a small library; the music blocks and transitions over music templates
# the program's start-up makes.
sendalon_test(test_scheduler SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_pick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_blocks.cpp
  LINK scheduler_blocks scheduler_pick tools_expand scheduler_history scheduler_settings dbclient_access dbclient_library processing_encoder analysis_peaks analysis_metadata
    analysis_tags audiomodel_wav audiomodel_core db_types db_permissions db_schema db_backend app_auth sendalon_sql
    sendalon_classes sendalon_playlist sendalon_app sendalon_audio sendalon_program_headless
  LABELS integration
  TIMEOUT 300)

# The report exporters through the program's start-up: every format against files written by
# hand, the classes and their parameters, failed exports.
sendalon_test(test_scheduler_reports SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_reports.cpp
  LINK sendalon_program_headless scheduler_reports)

# Advertising in existing playlists through the program's start-up on an SQLite library: blocks
# refreshed from the current campaigns (plain and region containers, refused blocks, unknown
# databases), blocks inserted at their projected times, stored hours updated through the access
# client, the advertising entry of hour templates and the module.
sendalon_test(test_scheduler_ad_playlists SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_ad_playlists.cpp
  LINK sendalon_program_headless scheduler_advertising
  LABELS integration)

# What each kind of hour template item produces, through hours of small templates on a small
# library (SQLite and PostgreSQL) in an instance of three regions made by the program's start-up:
# the kinds with openers, closers, containers and timing, sub-playlists, region containers, fills
# and their limit, music blocks, advertising blocks, include recursion.
sendalon_test(test_scheduler_item_generation SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_item_generation.cpp
  LINK scheduler_generator scheduler_advertising scheduler_blocks scheduler_pick tools_expand scheduler_history
    scheduler_settings sendalon_program_headless
  LABELS integration
  TIMEOUT 300)

# The database actions on the program's playout rendered offline, with a library configured as a
# station configures it (SQLite, and PostgreSQL when the test services run), the station clock set
# by the test; the whole executable runs in Europe/Berlin for both daylight-saving nights.
sendalon_test(test_scheduler_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_actions.cpp
  LINK sendalon_program_headless audio_test_fixtures sql_core db_schema db_backend
  LABELS integration
  TIMEOUT 300)

# Advertising configuration and campaign documents, the advertising scheduler as a table of
# campaign sets, and blocks from libraries on SQLite, PostgreSQL and MariaDB through the program's
# start-up. It runs again under de_DE.UTF-8 (decimal comma), where the order of the spots must
# not change; that run leaves out the database servers.
sendalon_test(test_scheduler_advertising SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_advertising.cpp
  LINK scheduler_advertising scheduler_blocks scheduler_pick tools_expand scheduler_history scheduler_settings
    dbclient_access dbclient_library db_types db_permissions db_schema db_backend app_auth sendalon_sql sendalon_classes
    sendalon_playlist sendalon_app sendalon_audio sendalon_program_headless
  LABELS integration
  ENVIRONMENT "LC_ALL=C.UTF-8;SENDALON_TEST_DECIMAL_POINT=."
  TIMEOUT 300)
if(TARGET test_scheduler_advertising)
  # Generates the German locale when the system lacks it (needs the locales package).
  add_test(NAME test_scheduler_advertising_locale_de_DE
    COMMAND sh -c [=[locale -a | grep -qix 'de_DE.utf8' || localedef -i de_DE -f UTF-8 de_DE.UTF-8; locale -a | grep -qix 'de_DE.utf8']=])
  set_tests_properties(test_scheduler_advertising_locale_de_DE PROPERTIES FIXTURES_SETUP advertising_de_DE LABELS unit
    TIMEOUT 120)
  add_test(NAME test_scheduler_advertising_de_DE
    COMMAND test_scheduler_advertising --gtest_filter=*-*PostgreSQL*:*MariaDB*)
  set_tests_properties(test_scheduler_advertising_de_DE PROPERTIES
    FIXTURES_REQUIRED advertising_de_DE LABELS unit TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=de_DE.UTF-8;SENDALON_TEST_DECIMAL_POINT=,")
endif()

# The scheduler run over generated libraries: the passes of an hour as a table, hours of a station
# on PostgreSQL, the scheduler log of a small template, one seed giving one hour on SQLite,
# PostgreSQL and MariaDB and through the access client.
sendalon_test(test_scheduler_generator SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_scheduler_generator.cpp
  LINK scheduler_generator scheduler_advertising scheduler_blocks scheduler_pick tools_itemops tools_expand scheduler_history
    scheduler_settings dbclient_access dbclient_library dbclient_templates processing_encoder analysis_peaks analysis_metadata
    analysis_tags audiomodel_wav audiomodel_core db_types db_permissions db_schema db_backend app_auth sendalon_sql
    sendalon_classes sendalon_playlist sendalon_app sendalon_audio sendalon_program_headless
  LABELS integration
  TIMEOUT 300)

# Library import and export through the program's start-up: delimited text against Python's csv
# module, the library through CSV on SQLite and PostgreSQL, the song lists of other systems and
# the exporters from fixtures the tests write.
sendalon_test(test_libraryio SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_libraryio_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_library_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_library_export.cpp
  LINK sendalon_program_headless scheduler_libraryio
  LABELS integration
  TIMEOUT 300)
