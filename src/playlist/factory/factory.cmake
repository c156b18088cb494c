# The playlist area's side of the factory: the factory's members that make playlists, ticket
# lists and items from their stored forms, the registration of the area's classes, and the
# instance's maker of its now-playing logger.
sendalon_object_library(playlist_factory SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/playlist_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_logger.cpp
)
add_dependencies(playlist_factory classes_enums_generated)
