# The cartwall: its pages with their carts and cart players, the page list, the controller that
# owns them with the grid and the on-air mode, and the module with the routing nodes and the
# CARTWALL command vocabulary.
sendalon_object_library(playout_cartwall
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_page_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_page_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_control.cpp
  DEPENDS playout_vt playout_carts playout_players playout_sources audiomodel_routing audiomodel_core sendalon_playlist
          sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_cartwall classes_enums_generated)
endif()
