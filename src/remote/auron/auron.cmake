# The AURON console remote: an Ember+ consumer of the console's tree over TCP that drives the
# players and the cartwall and lights the AMU buttons that play carts, its settings record and
# its module.
sendalon_object_library(remote_auron
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/auron_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auron_remote.cpp
  DEPENDS remote_tcp remote_base remote_console emberplus_consumer sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_auron classes_enums_generated)
endif()
