# Content: where a playlist under playout came from (an untitled list or a playlist file), a copy
# of it as last loaded or saved with its version stamp, and whether it was changed since.
sendalon_object_library(playout_content
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/playlist_content.cpp
  DEPENDS playlistio_storage playlist_factory playlist_playlist db_types app_instance app_factory classes_lists
          classes_persist classes_model classes_enums sendalon_playlist sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_content classes_enums_generated)
endif()
