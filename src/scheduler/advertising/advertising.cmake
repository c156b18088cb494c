# Advertising: the station's advertising blocks and import sources, the campaigns of spot items,
# and the scheduler that builds any block of any hour from them (or from an import source),
# framed by its imaging and packed into an advertising container.
sendalon_object_library(scheduler_advertising SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ad_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ad_campaigns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ad_scheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ad_playlist_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ad_template_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ad_module.cpp
  DEPENDS scheduler_blocks dbclient_access dbclient_library sendalon_db sendalon_playlist sendalon_app sendalon_sql
    sendalon_classes)
# The advertising entry of hour templates derives from the template model's item base.
target_link_libraries(scheduler_advertising PUBLIC dbclient_templates)
