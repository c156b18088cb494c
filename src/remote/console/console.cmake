# What the configuration records of every console family share: the per-player and
# per-cart-player arrays and the playout entries and key prefixes they are stored under.
sendalon_object_library(remote_console
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/console_types.cpp
  DEPENDS sendalon_app sendalon_classes
)
