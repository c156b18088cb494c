# AutoMix rules: the rule list and the ramp overlay, made by class ID from configuration part
# "automix"; the playlist runs them through the interface in playlist/automix_intf.h. The
# instance's maker of its rule list and standard attribute list. The three-way merge of two
# edited versions of a playlist against their base.
sendalon_object_library(playlist_tools SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/automix_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playlist_merger.cpp
  DEPENDS playlist_search classes_configobj classes_lists classes_persist classes_model classes_enums classes_envelope)
if(TARGET classes_enums_generated)
  add_dependencies(playlist_tools classes_enums_generated)
endif()
