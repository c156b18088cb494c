# The actions that work with the music database: load, insert and append its hour playlists into
# the playout's playlists, bring loaded hours up to date, and generate the coming hours of a
# station. Registered with the other action classes through the class provider the program
# installs (the tools area below cannot reach the access client). Headless.
sendalon_object_library(scheduler_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/database_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/generate_playlists_action.cpp
  DEPENDS scheduler_generator scheduler_advertising tools_actions tools_itemops dbclient_access dbclient_templates
    playout_control db_types sendalon_playlist sendalon_app sendalon_classes)
