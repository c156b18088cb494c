# The request interface's types: requests, login data, failures, systems, user levels and
# permission sets, connection options and access settings, seasons.
sendalon_object_library(db_types SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playlist_version_info.cpp
  DEPENDS sendalon_sql
)
