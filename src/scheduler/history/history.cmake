# When each artist and title was last scheduled, and which artist names stand for one artist.
sendalon_object_library(scheduler_history SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/artist_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_history.cpp
  DEPENDS scheduler_settings dbclient_access sendalon_playlist sendalon_app sendalon_classes)
