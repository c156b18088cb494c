# The Glow tree: nodes, parameters and matrices held and looked up by number and identifier paths.
sendalon_object_library(emberplus_tree SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/glow_tree.cpp
  DEPENDS emberplus_codec
)
