# The playlist: per-position metadata, the item list with its timing pass and fixed times.
set(SENDALON_PLAYLIST_PLAYLIST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/item_metadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playlist_timing.cpp
)
# The playlist itself holds items through their interface header alone.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/playlist_item_intf.h)
  list(APPEND SENDALON_PLAYLIST_PLAYLIST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/playlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playlist_clipboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playlist_fixtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playlist_maintenance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recycle_bin.cpp)
endif()
sendalon_object_library(playlist_playlist SOURCES ${SENDALON_PLAYLIST_PLAYLIST_SOURCES}
  DEPENDS classes_lists classes_persist classes_model classes_enums classes_texts classes_files)
if(TARGET classes_enums_generated)
  add_dependencies(playlist_playlist classes_enums_generated)
endif()
