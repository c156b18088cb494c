# Playlists written for people: the printable HTML pages and the custom text file, which use the
# cue countdown and the variable language of this area, and their registration.
sendalon_object_library(tools_playlistexport SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/html_playlist_export.cpp
  DEPENDS tools_expand tools_itemops classes_texts classes_enums classes_model)
if(TARGET classes_enums_generated)
  add_dependencies(tools_playlistexport classes_enums_generated)
endif()
