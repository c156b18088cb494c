# The items without audio besides the dummy: the error item, the automation break point, the
# command item and the embedded playlist item.
sendalon_object_library(playlist_kinds SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/simple_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedded_playlist_item.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(playlist_kinds classes_enums_generated)
endif()
