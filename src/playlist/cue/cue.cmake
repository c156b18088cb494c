# Cue data (markers, the cue-sheet and marker-list readers) and the cueable item, which stands on
# the item base (group playlist_item) and the envelope (group classes_envelope).
sendalon_object_library(playlist_cue SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cue_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cue_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/marker_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cueable_playlist_item.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(playlist_cue classes_enums_generated)
endif()
