# The now-playing logger: logging tickets, the worker that counts what plays and feeds the
# configured outputs, and the ticket list.
sendalon_object_library(playlist_logs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/now_playing_logger.cpp
)
add_dependencies(playlist_logs classes_enums_generated)
