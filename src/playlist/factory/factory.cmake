# The playlist area's side of the factory: the factory's members that make playlists, ticket
# lists and items from their stored forms, and the registration of the area's classes.
sendalon_object_library(playlist_factory SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/playlist_factory.cpp
)
add_dependencies(playlist_factory classes_enums_generated)
