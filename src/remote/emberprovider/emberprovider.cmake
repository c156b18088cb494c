# The Ember+ provider remote on the TCP server of the text remotes: publishes the logic engine's
# parameters with the provider engine and takes consumers' writes back; the "EmberPlusProvider"
# module that registers it.
sendalon_object_library(remote_emberprovider
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ember_plus_provider_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ember_plus_provider_module.cpp
  DEPENDS remote_tcp remote_base sendalon_emberplus sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_emberprovider classes_enums_generated)
endif()
