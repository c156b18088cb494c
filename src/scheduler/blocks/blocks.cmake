# The music blocks of a run: songs taken from the sixteen blocks of the hour's music template in
# their modes, from their entries or from another scheduling system's exported playlists (through
# the import the program installs), and transition items placed between songs by rule.
sendalon_object_library(scheduler_blocks SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/block_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transitions.cpp
  DEPENDS scheduler_pick scheduler_history scheduler_settings dbclient_access dbclient_templates sendalon_playlist
    sendalon_app sendalon_classes)
