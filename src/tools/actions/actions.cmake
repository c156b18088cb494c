# Actions and action lists (runs in the caller's thread or in the background, retries,
# emergency mode, variables, the standard lists), user-defined action commands and the
# actions cue marker; the streaming encoder's actions; the actions that reach outside the
# playlists (command texts, downloads, e-mail; RSS feeds read with libxml2) and the device
# actions (serial port, sound-card mixer).
find_package(LibXml2 REQUIRED)
sendalon_object_library(tools_actions SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/action.cpp
  ${CMAKE_CURRENT_LIST_DIR}/action_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/action_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions_cue_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outside_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_actions.cpp
  DEPENDS playout_engine playout_control tools_itemops tools_expand classes_lists classes_persist classes_xml classes_enums classes_model
    sendalon_streaming audiomodel_cardmixer LibXml2::LibXml2)
if(TARGET classes_enums_generated)
  add_dependencies(tools_actions classes_enums_generated)
endif()
