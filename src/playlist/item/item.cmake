# The playlist item base and the playable item base, with their XML and JSON forms; the dummy
# item; the hook of the variable language; the item classes the factory makes by class ID and the class names of stored items.
sendalon_object_library(playlist_item SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/playlist_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_attribute_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playlist_item_persist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playable_playlist_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dummy_playlist_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variable_language.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(playlist_item classes_enums_generated)
endif()
