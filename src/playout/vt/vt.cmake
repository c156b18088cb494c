# What the voice-tracking module offers to the areas below the one that holds it: its interface,
# which the cartwall and the remotes ask for, and the rule of its NOVT and ISVT command prefixes.
sendalon_object_library(playout_vt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vt_module_intf.cpp
  DEPENDS sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_vt classes_enums_generated)
endif()
