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
