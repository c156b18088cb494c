# The pick of one item from a folder for one hour slot: the selection modes, the hard and soft
# filters with their history, the separation penalties, openers and closers.
sendalon_object_library(scheduler_pick SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/soft_filters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_pick.cpp
  DEPENDS scheduler_history scheduler_settings tools_expand dbclient_access sendalon_playlist sendalon_app sendalon_classes)
