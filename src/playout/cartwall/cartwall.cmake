# The cartwall: its pages with their carts and cart players, the page list, the controller that
# owns them with the grid and the on-air mode, and the module with the routing nodes and the
# CARTWALL command vocabulary.
sendalon_object_library(playout_cartwall
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_module.cpp
  DEPENDS audiomodel_routing audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_cartwall classes_enums_generated)
endif()
