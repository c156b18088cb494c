# The provider engine: serves our own Glow tree to any number of consumers, answers directory
# requests, pushes value changes, reports written values, keep-alive and silent clients; fed
# bytes by its owner's transport.
sendalon_object_library(emberplus_provider SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ember_plus_provider.cpp
  DEPENDS emberplus_consumer emberplus_tree classes_system
)
