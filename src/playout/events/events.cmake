# The event list: scheduled events with their calendar patterns and next execution, the list
# that chooses the earliest due one and the thread that announces it, the ".qve" file.
sendalon_object_library(playout_events
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/event_list_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_runner.cpp
  DEPENDS playlist_item app_instance app_factory classes_lists classes_persist classes_model classes_texts classes_threads
          classes_xml classes_system classes_enums
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_events classes_enums_generated)
endif()
