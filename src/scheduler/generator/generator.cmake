# The scheduler run: hours built from hour templates in three passes (items in place, fills to
# their targets, replacements), with transitions, AutoMix, balanced fixed times and the
# post-processing script; each template item kind's production into the scheduler's work lists.
sendalon_object_library(scheduler_generator SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/playlist_generator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/generator_playlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template_item_generation.cpp
  DEPENDS scheduler_advertising scheduler_blocks scheduler_pick scheduler_history scheduler_settings tools_itemops dbclient_access
    dbclient_templates sendalon_playlist sendalon_app sendalon_classes)
