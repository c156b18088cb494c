# What the console remotes give scripts: the Ember+ binding units and the script plug-in of the
# Ember+ consumer module; the DHD binding units and the DHD module's two script plug-ins; the
# network remotes' binding units and the "TCPRemote" module's two script plug-ins; the REST
# binding units and the "REST" module's two script plug-ins; the D-MAX binding units and the
# "DMAX" module's script plug-in; the Axia binding units and the "Axia" module's script plug-in.
sendalon_object_library(remote_scripting
  SOURCES
    # The SAS plug-ins include the remote's headers: before any unit's using-directive of the
    # script namespace.
    ${CMAKE_CURRENT_LIST_DIR}/sas_script_plugins.cpp
    # The Wheatstone binding units and the "Wheatstone" module's two script plug-ins.
    ${CMAKE_CURRENT_LIST_DIR}/wheatstone_script_bindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wheatstone_script_plugins.cpp
    # First in the unity source: the serial remote's header it includes must come before the
    # DHD plug-ins' using-directive of the script namespace (script::TClassInfo).
    ${CMAKE_CURRENT_LIST_DIR}/dmax_script_plugin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lwcp_script_bindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lwcp_script_plugins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/axia_script_bindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/axia_script_plugin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ember_plus_script_bindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ember_plus_script_plugin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcp_script_bindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcp_script_plugin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_script_bindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rest_script_plugins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dhd_script_bindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dhd_script_plugins.cpp
    # The voice-tracking module's notification plug-in.
    ${CMAKE_CURRENT_LIST_DIR}/vt_script_plugin.cpp
  DEPENDS script_host script_engine remote_base remote_action remote_tcp remote_netlog remote_rest sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_scripting classes_enums_generated)
endif()
